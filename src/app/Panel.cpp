#include "Panel.h"

namespace orvanta {

TPanel::TPanel(QWidget* parent, const QRect& geometry) : QFrame(parent), Client_(new QWidget(this)) {
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(geometry);
    Client_->setGeometry(contentsRect());
}

void TPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Client_->setGeometry(contentsRect());
}

}  // namespace orvanta
