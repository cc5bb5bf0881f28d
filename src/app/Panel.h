// TPanel: a panel with a sunken 2-pixel edge.
#pragma once

#include <QFrame>
#include <QWidget>

namespace orvanta {

// Children go on Client(), the area inside the edge, and are cut off at it. The
// edge is drawn in the screen's own pixels: at any scale its two lines meet each
// other and the client without a gap.
class TPanel : public QFrame {
public:
    TPanel(QWidget* parent, const QRect& geometry);
    QWidget* Client() const { return Client_; }

    static constexpr int EdgeWidth = 2;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* Client_;
};

}  // namespace orvanta
