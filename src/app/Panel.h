// TPanel: a panel with a sunken 2-pixel edge.
#pragma once

#include <QFrame>
#include <QWidget>

namespace orvanta {

// Children go on Client(), the area inside the edge, and are cut off at it.
class TPanel : public QFrame {
public:
    TPanel(QWidget* parent, const QRect& geometry);
    QWidget* Client() const { return Client_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* Client_;
};

}  // namespace orvanta
