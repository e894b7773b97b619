#!/usr/bin/env bash
# Fails when the layers of src/ stop being layers: when folders include each
# other (directly or round a longer loop), when the shelf includes the
# download or a front-end the shelf, or when widget code appears
# outside the window layer (src/gui). The skin kit (src/skinkit) is a library
# of its own that draws with widgets; the program only loads it at run time,
# and no folder may include it but itself. Run by the test suite.
#   scripts/check-layers.sh [SRC_FOLDER]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}
status=0

# "A B" for every file of folder A that includes a header of folder B.
edges=$(
  cd "$src"
  grep -rHoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' --include='*.h' --include='*.cpp' . |
    sed -E 's#^\./([a-z_]+)/[^:]*:.*"([a-z_]+)/$#\1 \2#' |
    awk '$1 != $2' | sort -u
)

# Two folders that include each other, named as such.
while read -r from to; do
  [ -n "$from" ] || continue
  if grep -qx "$to $from" <<<"$edges" && [[ "$from" < "$to" ]]; then
    echo "layers: src/$from and src/$to include each other" >&2
    status=1
  fi
done <<<"$edges"
# Any longer loop: tsort refuses a graph with one.
if [ -n "$edges" ] && ! loop=$(tsort <<<"$edges" 2>&1 >/dev/null); then
  echo "layers: the folders of src/ include each other in a loop:" >&2
  sed 's/^tsort: /  /' <<<"$loop" >&2
  status=1
fi

# Widget code: a Qt Widgets header included, or Qt6::Widgets linked,
# anywhere but the window layer.
widgets='QtWidgets|QAbstract(Button|ItemView|ScrollArea|Slider|SpinBox)|QAction|QApplication|QBoxLayout|QCheckBox|QComboBox|QDialog|QFileDialog|QFormLayout|QFrame|QGraphics[A-Za-z]*|QGridLayout|QGroupBox|QHBoxLayout|QHeaderView|QInputDialog|QLabel|QLayout|QLineEdit|QListView|QListWidget|QMainWindow|QMenu|QMenuBar|QMessageBox|QPlainTextEdit|QProgressBar|QPushButton|QRadioButton|QScrollArea|QScrollBar|QSlider|QSpinBox|QSplitter|QStackedWidget|QStatusBar|QStyle[A-Za-z]*|QSystemTrayIcon|QTabWidget|QTableView|QTableWidget|QTextBrowser|QTextEdit|QToolBar|QToolButton|QTreeView|QTreeWidget|QVBoxLayout|QWidget'
found=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<(QtWidgets/)?($widgets)>" \
          --include='*.h' --include='*.cpp' "$src" | grep -v -e "^$src/gui/" -e "^$src/skinkit/" || true)
if [ -n "$found" ]; then
  echo "layers: widget code outside src/gui:" >&2
  echo "$found" | sed "s#^$src/#  src/#" >&2
  status=1
fi
linked=$(grep -rlE 'Qt6?::Widgets' --include=CMakeLists.txt "$src" |
           grep -v -e "^$src/gui/" -e "^$src/skinkit/" || true)
if [ -n "$linked" ]; then
  echo "layers: Qt Widgets linked outside src/gui:" >&2
  echo "$linked" | sed "s#^$src/#  src/#" >&2
  status=1
fi

# Edges that would tie a layer to another's inner workings: the shelf
# stores records of its own, and the use cases (src/library) translate
# between them and the download's; the front-ends reach the shelf only
# through the use cases.
for edge in "shelf download" "gui shelf" "cli shelf"; do
  if grep -qx "$edge" <<<"$edges"; then
    echo "layers: src/${edge% *} includes src/${edge#* }" >&2
    status=1
  fi
done

kit=$(grep -E '^[a-z_]+ skinkit$' <<<"$edges" | grep -v '^skinkit ' || true)
if [ -n "$kit" ]; then
  echo "layers: the skin kit is included by: $(cut -d' ' -f1 <<<"$kit" | tr '\n' ' ')" >&2
  status=1
fi

[ $status -eq 0 ] && echo "layers: $(wc -l <<<"$edges") include edges between folders, no loop, widgets only in src/gui and the skin kit"
exit $status
