/*
 * Builds and drives the report-style lists: MakeReportList sets up a flat, single-selection tree
 * whose column count comes from the headings and whose widths are fixed, and PopUpFor ties the
 * context menu to the row under the mouse.
 */
#include "gui/report_list.h"

#include <QHeaderView>

namespace gui {

QTreeWidget* MakeReportList(QWidget* parent, const char* name, QRect place,
                            const QStringList& headings, const std::vector<int>& widths) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setGeometry(place);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setColumnCount(static_cast<int>(headings.size()));
  list->setHeaderLabels(headings);
  // With no stretching of the last column, each column keeps exactly the width given in `widths`.
  list->header()->setStretchLastSection(false);
  // The link columns are one pixel wide: nearly invisible, still there.
  list->header()->setMinimumSectionSize(1);
  for (int i = 0; i < static_cast<int>(widths.size()); ++i)
    list->setColumnWidth(i, widths[static_cast<size_t>(i)]);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  return list;
}

void PopUpFor(QTreeWidget* list, QMenu* menu, QPoint pos) {
  QTreeWidgetItem* item = list->itemAt(pos);
  if (item) {
    list->setCurrentItem(item);
  } else {
    list->clearSelection();
    // With no row under the mouse, both the selection and the current item are cleared, so a menu
    // action finds no selected book.
    list->setCurrentItem(nullptr);
  }
  menu->popup(list->viewport()->mapToGlobal(pos));
}

}  // namespace gui
