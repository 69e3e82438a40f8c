#pragma once
// The look shared by the busy and progress windows: a borderless modal window
// that shows one framed panel, and the frames of the flying bird animation.
#include <QPixmap>
#include <QPointF>
#include <QRectF>

#include <array>
#include <vector>

class QDialog;
class QFrame;
class QWidget;

namespace voren::model {

// Borderless, modal, fixed at w x h; on platforms with masks only the top
// `panelHeight` rows show.
void MakeBorderless(QDialog* d, int w, int h, int panelHeight);

// The framed panel "Panel1" at the window's top left, w x h, base colour.
QFrame* MakePanel(QWidget* owner, int w, int h);

// The bird's outline in a square frame: body and head ellipses, beak and tail
// triangles, and a wing from `WingRoot` of length `WingLength` (its tip moved
// `WingTipShift` along x) back to `WingBackX` on the root's line.
struct BirdShape {
    QRectF Body, Head;
    std::array<QPointF, 3> Beak, Tail;
    QPointF WingRoot;
    double WingLength = 0, WingTipShift = 0, WingBackX = 0;
};

// One frame of `size` x `size` pixels per wing angle (degrees, positive down).
std::vector<QPixmap> BirdFrames(const BirdShape& shape, const std::vector<double>& wingAngles, int size);

} // namespace voren::model
