// The stored layout of the main window: data, not code. Positions and sizes are pixels
// at 96 DPI; controls are listed in creation order (later ones paint over earlier ones).
#pragma once

#include "ui/toolkit/toolkit.h"

namespace tolvik {

inline constexpr uint32_t kLabelGreen = 0xFF008000;
inline constexpr uint32_t kCaptionWhite = 0xFFFFFFFF;

inline constexpr LayoutItem kStart2Items[] = {
    // name        kind                         left top  w    h   caption              visible handler           font colour         interval
    {"BCButton1", ControlKind::kGradientButton, 48, 80, 231, 52, "Update", true, "BCButton1Click", 38, kCaptionWhite, 0},
    {"Label1", ControlKind::kLabel, 65, 8, 0, 0, "Current version :", true, nullptr, 24, 0, 0},
    {"Label3", ControlKind::kLabel, 78, 40, 0, 0, "Latest version :", true, nullptr, 24, 0, 0},
    {"Label4", ControlKind::kLabel, 232, 8, 0, 0, "", true, nullptr, 24, 0, 0},
    {"Label5", ControlKind::kLabel, 232, 40, 0, 0, "", true, nullptr, 24, kLabelGreen, 0},
    {"PaintBox1", ControlKind::kPaintBox, 40, 144, 239, 94, nullptr, false, "PaintBox1Paint", 0, 0, 0},
    {"BCButton2", ControlKind::kGradientButton, 48, 160, 231, 52, "Skip", true, "BCButton2Click", 38, kCaptionWhite, 0},
    {"Timer1", ControlKind::kTimer, 0, 0, 0, 0, nullptr, true, "IdleTimer1Timer", 0, 0, 10},
};

inline constexpr FormLayout kStart2Layout{"TForm1", "TOLVIK UPDATER", 331, 248, "FormCreate", kStart2Items};

}  // namespace tolvik
