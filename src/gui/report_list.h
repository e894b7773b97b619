#pragma once
// The report-style lists of the windows: fixed columns with their widths,
// one row selected at a time, a context menu on right click.

#include <QMenu>
#include <QStringList>
#include <QTreeWidget>
#include <vector>

namespace gui {

QTreeWidget* MakeReportList(QWidget* parent, const char* name, QRect place,
                            const QStringList& headings, const std::vector<int>& widths);

// Shows `menu` at the mouse for a right click at `pos` in `list`, acting on
// the row under the mouse: that row becomes the selected one, and a click
// on no row leaves none selected.
void PopUpFor(QTreeWidget* list, QMenu* menu, QPoint pos);

}  // namespace gui
