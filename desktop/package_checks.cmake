# Run by cpack before it packages: the package is the program as it ships, so only
# a Release build without the sanitizers is packaged.
if(NOT CPACK_VANTROPE_BUILD_TYPE STREQUAL "Release" OR CPACK_VANTROPE_SANITIZE)
  message(FATAL_ERROR "The package is made from a Release build of the program alone, in a folder of its own:\n"
    "  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVANTROPE_TESTS=OFF -DVANTROPE_BENCH=OFF\n"
    "  cmake --build build-release\n"
    "  cd build-release && cpack -G DEB")
endif()
