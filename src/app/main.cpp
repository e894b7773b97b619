// tovi: the windowed program.

#include "gui/program.h"

int main(int argc, char** argv) {
  return gui::RunProgram(argc, argv);
}
