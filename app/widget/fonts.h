#pragma once
// The app's one text face: "Microsoft YaHei" where it exists (Windows), otherwise
// a CJK face with the same coverage, so Chinese texts render everywhere.
#include <QFont>

namespace quma {

// pixelSize in logical pixels; weight on the 100..900 scale (400 normal, 700 bold).
QFont appFont(int pixelSize, int weight = QFont::Normal);

} // namespace quma
