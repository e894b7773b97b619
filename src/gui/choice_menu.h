#pragma once
// A menu of exclusive choices (the book's format, its script, the reader's
// view): one checkable item per choice, the one `current()` gives checked
// whenever the menu opens, `choose(choice)` on a click. GUI thread only.

#include <QActionGroup>
#include <QMenu>
#include <QString>
#include <cstddef>
#include <functional>
#include <utility>

namespace gui {

template <typename Choice, std::size_t N>
void FillChoiceMenu(QMenu* menu, const std::pair<Choice, const char*> (&choices)[N],
                    std::function<Choice()> current, std::function<void(Choice)> choose) {
  auto* group = new QActionGroup(menu);
  for (const auto& [choice, caption] : choices) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setCheckable(true);
    group->addAction(action);
    QObject::connect(action, &QAction::triggered, menu,
                     [choose, choice = choice] { choose(choice); });
  }
  const auto showCurrent = [menu, &choices, current] {
    const Choice now = current();
    for (std::size_t i = 0; i < N; ++i) {
      menu->actions()[static_cast<qsizetype>(i)]->setChecked(choices[i].first == now);
    }
  };
  showCurrent();
  QObject::connect(menu, &QMenu::aboutToShow, menu, showCurrent);
}

}  // namespace gui
