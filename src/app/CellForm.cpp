#include "CellForm.h"

#include "ErrorReport.h"
#include "Numbers.h"
#include "ParameterText.h"

#include <QFont>
#include <QCloseEvent>
#include <QIcon>
#include <QPalette>
#include <QVBoxLayout>
#include <QWindow>

#include <limits>

namespace orvanta {
namespace {

// The area the controls take, with a margin like the panel's on the left.
constexpr QSize ClientSize(785 + 8, 432 + 8);

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect place, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(alignment | Qt::AlignTop);
    label->setGeometry(place);
    // Sized to the text; a right-aligned label keeps its right edge.
    label->adjustSize();
    if (alignment & Qt::AlignRight) label->move(place.right() + 1 - label->width(), place.top());
    return label;
}

template <class Control>
Control* Place(Control* control, const char* name, QRect place) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(place);
    return control;
}

}  // namespace

template <class Body>
void TForm1::Handling(Body&& body) {
    if (ReportingFailures(this, std::forward<Body>(body))) TicksWaitForUser_ = true;
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Orvanta"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/orvanta.png")));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(10);
    setFont(font);
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    // The controls sit at fixed places on a client area of their own; scroll
    // bars appear only when the window is smaller than that.
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidgetResizable(false);
    ClientArea_ = new QWidget;
    ClientArea_->setFixedSize(ClientSize);
    scroller->setWidget(ClientArea_);
    scroller->viewport()->setAutoFillBackground(false);
    ClientArea_->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller);
    resize(ClientSize);

    CreateControls();

    // The timer comes out of building the window enabled; its first tick is
    // taken once the event loop runs.
    Timer1 = new TTimer(this, 1);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &TTimer::Timer, this, [this] { Timer1Timer(Timer1); });
    Handling([this] { Timer1->SetEnabled(true); });

    FormCreate(this);
    B_setup->setFocus();
}

TForm1::~TForm1() { FormDestroy(this); }

void TForm1::CreateControls() {
    QWidget* client = ClientArea_;
    lbl_Steps = MakeLabel(client, "lbl_Steps", QStringLiteral("lbl_Steps"), {686, 80, 39, 12}, Qt::AlignLeft);
    lbl_timesteps = MakeLabel(client, "lbl_timesteps", QStringLiteral("Timesteps:"), {632, 80, 47, 12}, Qt::AlignRight);
    Lbl_Prob = MakeLabel(client, "Lbl_Prob", QStringLiteral("Develop-Threshold % :"), {461, 52, 106, 12}, Qt::AlignRight);
    Lbl_death = MakeLabel(client, "Lbl_death", QStringLiteral("die with age :"), {506, 76, 61, 12}, Qt::AlignRight);
    Lbl_statProb = MakeLabel(client, "Lbl_statProb", QStringLiteral("Noise in % :"), {632, 52, 55, 12}, Qt::AlignLeft);

    ZeichenPanel = new TPanel(client, {8, 9, 404, 404});
    ZeichenPanel->setObjectName(QStringLiteral("ZeichenPanel"));
    B_setup = Place(new QPushButton(QStringLiteral("new Setup"), client), "B_setup", {526, 8, 75, 25});
    B_stop = Place(new QPushButton(QStringLiteral("start / stop"), client), "B_stop", {444, 8, 75, 25});
    RChart1 = Place(new TRChart(client), "RChart1", {416, 112, 369, 320});
    E_probab = Place(new QLineEdit(QStringLiteral("20"), client), "E_probab", {574, 48, 27, 20});
    Cb_rnd = Place(new QCheckBox(QStringLiteral("random distributed cells"), client), "Cb_rnd", {616, 8, 129, 17});
    E_death = Place(new QLineEdit(QStringLiteral("50"), client), "E_death", {574, 72, 27, 20});
    E_Noise = Place(new QLineEdit(QStringLiteral("27"), client), "E_Noise", {694, 48, 27, 20});
    Cb_aging = Place(new QCheckBox(QStringLiteral("activate aging"), client), "Cb_aging", {616, 24, 129, 17});
    Cb_aging->setChecked(true);

    for (QLineEdit* field : {E_probab, E_death, E_Noise}) field->setMaxLength(std::numeric_limits<int>::max());

    // Tab order: "new Setup" first, although "start / stop" stands left of it.
    QWidget::setTabOrder(B_setup, B_stop);
    QWidget::setTabOrder(B_stop, E_probab);
    QWidget::setTabOrder(E_probab, Cb_rnd);
    QWidget::setTabOrder(Cb_rnd, E_death);
    QWidget::setTabOrder(E_death, E_Noise);
    QWidget::setTabOrder(E_Noise, Cb_aging);

    ReleaseTicksOnUserInput();  // before the handlers: a handler may hold them again
    connect(B_setup, &QPushButton::clicked, this, [this] { B_setupClick(B_setup); });
    connect(B_stop, &QPushButton::clicked, this, [this] { B_stopClick(B_stop); });
    // Connected only now that the default "20" is in: "27" stays as stored.
    connect(E_probab, &QLineEdit::textChanged, this, [this] { E_probabChange(E_probab); });
}

// Any change of a field or a check box and any click of a button lets the next
// tick run: it reports again if it still fails, and the run goes on by itself
// once the text is valid. One user action costs at most one box.
void TForm1::ReleaseTicksOnUserInput() {
    const auto release = [this] { TicksWaitForUser_ = false; };
    for (QLineEdit* field : {E_probab, E_death, E_Noise}) connect(field, &QLineEdit::textChanged, this, release);
    for (QCheckBox* box : {Cb_rnd, Cb_aging}) connect(box, &QCheckBox::stateChanged, this, release);
    for (QPushButton* button : {B_setup, B_stop}) connect(button, &QPushButton::clicked, this, release);
}

void TForm1::CreateCellImage() {
    CellImage = new TCellImage(ZeichenPanel->Client());
    CellImage->setGeometry(0, 0, ZeichenPanel->width(), ZeichenPanel->height());
}

void TForm1::FormCreate(QObject*) {
    Handling([this] {
        // The picture comes first: the model paints on it from its first setup.
        CreateCellImage();
        Model_ = std::make_unique<TCellModel>(ZeichenPanel->width(), ZeichenPanel->height(),
                                              TModelPorts{*this, *this, Random_, *this, &CellImage->Canvas()});
        Model_->CreateCells();
        // Qt composes every widget off screen: the panel is double-buffered as it is.
        Model_->StepCount = 0;
        RChart1->Scale1X.SetRangeLow(0.0);
        RChart1->Scale1X.SetRangeHigh(50.0);
        RChart1->Scale1Y.SetRangeLow(0.0);
        RChart1->Scale1Y.SetRangeHigh(static_cast<double>(WrapAdd(WrapMul(Model_->ColCount, Model_->RowCount), 100)));
        RChart1->ShowGraf();
    });
}

void TForm1::FormDestroy(QObject*) {
    if (Destroyed_) return;
    Destroyed_ = true;
    Timer1->SetEnabled(false);
    delete CellImage;
    CellImage = nullptr;
    delete ZeichenPanel;
    ZeichenPanel = nullptr;
    if (OnFormDestroyed) OnFormDestroyed();
}

// A closed window ends the program: no tick may fall due (and perhaps open an
// error box) between the close and the end of the event loop.
void TForm1::closeEvent(QCloseEvent* event) {
    Timer1->SetEnabled(false);
    QWidget::closeEvent(event);
}

// The window system keeps a copy of the window and answers an uncovered or
// re-mapped window from it without asking the widgets to paint. The chart's
// picture on screen may be behind its items (the tick that ends a run adds a
// segment the next repaint shows), so an expose of the window repaints it.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* window = windowHandle(); window && !WatchingExposes_) {
        window->installEventFilter(this);
        WatchingExposes_ = true;
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed())
        RChart1->update();  // painted by the expose's own repaint, right after this
    return QWidget::eventFilter(watched, event);
}

void TForm1::B_setupClick(QObject*) {
    Handling([this] {
        if (!Model_) return;
        Model_->StepCount = 0;
        // Whatever the setup gets done is shown, even when it fails at its end.
        struct TShowPicture {
            TCellImage* Image;
            ~TShowPicture() { Image->ShowChanges(); }
        } showPicture{CellImage};
        Model_->NewSetup();
        Timer1->SetEnabled(true);
    });
}

void TForm1::B_stopClick(QObject*) {
    Handling([this] { Timer1->SetEnabled(!Timer1->Enabled()); });
}

void TForm1::E_probabChange(QObject*) {
    Handling([this] {
        const std::int32_t threshold = ParameterToInt(E_probab->text().toStdString());
        E_Noise->setText(QString::number(WrapAdd(threshold, 7)));
    });
}

void TForm1::Timer1Timer(QObject*) {
    // A tick that falls due while an error box is open is skipped: it would only
    // fail again and stack a second box on the first. After the box, ticks wait
    // for the user (Handling).
    if (TErrorReport::IsOpen() || TicksWaitForUser_ || !Model_) return;
    Handling([this] {
        Model_->Timer1Timer();
        CellImage->ShowChanges();
    });
}

std::string TForm1::ProbabText() const { return E_probab->text().toStdString(); }
std::string TForm1::NoiseText() const { return E_Noise->text().toStdString(); }
std::string TForm1::DeathText() const { return E_death->text().toStdString(); }
bool TForm1::RndChecked() const { return Cb_rnd->checkState() == Qt::Checked; }
bool TForm1::AgingChecked() const { return Cb_aging->checkState() == Qt::Checked; }

// The label is sized to its text; a number of the same width as the last one
// (most are) keeps its size without laying the text out again. The picture is
// final by now, so its changes are scheduled too: the chart's repaint, which
// follows, shows them with the step in one go.
void TForm1::ShowStepCount(std::int32_t stepCount) {
    const QString text = QString::number(stepCount);
    lbl_Steps->setText(text);
    const int advance = lbl_Steps->fontMetrics().horizontalAdvance(text);
    if (advance != StepsAdvance_) {
        lbl_Steps->adjustSize();
        StepsAdvance_ = advance;
    }
    CellImage->ShowChanges();
}

void TForm1::DisableTimer() { Timer1->SetEnabled(false); }

void TForm1::RemoveAllItems() { RChart1->ClearGraf(); }
void TForm1::AddMoveTo(double x, double y) { RChart1->MoveTo(x, y); }
void TForm1::SetXRangeHigh(double high) { RChart1->Scale1X.SetRangeHigh(high); }
void TForm1::SelectLayer(std::int32_t layer) { RChart1->SetActiveLayer(layer); }
void TForm1::SetDataColor(TColor color) {
    RChart1->DataColor = QColor(static_cast<int>((color >> 16) & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                                static_cast<int>(color & 0xFF));
}
void TForm1::AddLine(double x1, double y1, double x2, double y2) { RChart1->Line(x1, y1, x2, y2); }

}  // namespace orvanta
