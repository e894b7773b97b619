#pragma once
// The report-style lists of the windows: fixed columns with their widths,
// one row selected at a time, a context menu on right click.

#include <QStringList>
#include <QTreeWidget>
#include <vector>

namespace gui {

QTreeWidget* MakeReportList(QWidget* parent, const char* name, QRect place,
                            const QStringList& headings, const std::vector<int>& widths);

}  // namespace gui
