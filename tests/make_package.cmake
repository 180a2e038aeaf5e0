# Makes the Debian package for the package tests as the README says a user does:
# the program alone, built for Release in a folder of its own, then cpack.
#   cmake -DSOURCE=... -DFOLDER=... -DCPACK=... -P make_package.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${FOLDER}
    -DCMAKE_BUILD_TYPE=Release -DVANTROPE_TESTS=OFF -DVANTROPE_BENCH=OFF
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${FOLDER} -j 4 COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${FOLDER}/packages)
execute_process(COMMAND ${CPACK} -G DEB -B ${FOLDER}/packages
  WORKING_DIRECTORY ${FOLDER}
  COMMAND_ERROR_IS_FATAL ANY)
