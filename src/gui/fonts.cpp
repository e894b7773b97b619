/*
 * Builds the program's fonts from ordered family lists, so that Qt uses the first face in each
 * list that is installed; HeiFont and KaiFont set the point size, while ProgramFont keeps the
 * platform font's size.
 */
#include "gui/fonts.h"

#include <QStringList>

namespace gui {

QFont HeiFont(int points) {
  QFont font;
  font.setFamilies(
      {"黑体", "SimHei", "Noto Sans CJK SC", "WenQuanYi Zen Hei", "Droid Sans Fallback"});
  font.setPointSize(points);
  return font;
}

QFont KaiFont(int points) {
  QFont font;
  font.setFamilies({"楷体", "KaiTi", "AR PL UKai CN", "AR PL KaitiM GB", "Noto Serif CJK SC"});
  font.setPointSize(points);
  return font;
}

QFont ProgramFont(const QFont& platform) {
  QFont font = platform;
  font.setFamilies(
      {platform.family(), "Noto Sans CJK SC", "WenQuanYi Zen Hei", "Droid Sans Fallback"});
  return font;
}

}  // namespace gui
