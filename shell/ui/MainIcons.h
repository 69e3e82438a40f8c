#pragma once
// The main window's pictures, drawn in code: the tool bar buttons (with their
// disabled forms), the tab images and the tree images.
#include "shell/MainModel.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace voren::shell {

// A tool bar picture of `size` pixels for a command; `disabled` gives the grey form.
QPixmap CommandPixmap(Action a, int size, bool disabled);
// Normal and disabled forms together.
QIcon CommandIcon(Action a, int size);
// The picture of tab `page` (0 to 4).
QIcon TabIcon(int page);
// Image `index` of the 16 x 16 tree image list (0 project, 2 linac, 3
// electrons, 4 photons, 5 segment, 6 phase space, 7 dose, 10 structures).
QPixmap TreePixmap(int index);
// A cut node's picture: the same image dimmed.
QPixmap DimmedPixmap(const QPixmap& p);
// A structure's image: a 16 x 16 square of `window` holding a rectangle from
// (5, 3) to (15, 13) in the structure's colour.
QPixmap StructurePixmap(QColor colour, QColor window);

} // namespace voren::shell
