#pragma once
// Icons made when first drawn: start-up builds many icons (tool bars, menus,
// style buttons) that a batch or a hidden page never shows.
#include <QIcon>

#include <functional>

namespace voren::model {

// An icon whose pictures `make` builds the first time the icon is drawn or
// asked about (sizes, pixmaps, whether it is null); after that it is that icon.
QIcon LazyIcon(std::function<QIcon()> make);

} // namespace voren::model
