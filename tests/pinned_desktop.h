// What every suite's process sees of the desktop, whatever the machine or its user
// has set: Qt's headless platform, the fonts of the suite's own fontconfig file
// (tests/fonts.conf.in), and none of the user's settings that change Qt's fonts,
// style or scaling. Children inherit it.
#pragma once

#include <cstdlib>
#include <initializer_list>

namespace testing_support {

inline void PinTheDesktop()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("FONTCONFIG_FILE", VANTROPE_TEST_FONTS_CONF, 1);
    for (const char* name : { "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "QT_QPA_PLATFORMTHEME",
             "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
             "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI" })
        unsetenv(name);
}

} // namespace testing_support
