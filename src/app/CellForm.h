// TForm1: Orvanta's main window. It lays out the controls, serves the cell model
// its parameters, picture, chart and run control, and turns timer ticks and
// button clicks into the model's operations.
#pragma once

#include "CellImage.h"
#include "CellModel.h"
#include "ClockRandom.h"
#include "Panel.h"
#include "Ports.h"
#include "RChart.h"
#include "Timer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>

namespace orvanta {

class TForm1 : public QWidget, private IRunParameters, private IRunControl, private IDevelopmentChart {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, named as their objectName.
    QLabel* lbl_Steps;
    QLabel* lbl_timesteps;
    QLabel* Lbl_Prob;
    QLabel* Lbl_death;
    QLabel* Lbl_statProb;
    TPanel* ZeichenPanel;
    QPushButton* B_setup;
    QPushButton* B_stop;
    TRChart* RChart1;
    QLineEdit* E_probab;
    QCheckBox* Cb_rnd;
    QLineEdit* E_death;
    QLineEdit* E_Noise;
    QCheckBox* Cb_aging;
    TTimer* Timer1;
    TCellImage* CellImage = nullptr;

    // Handlers. Each reports its own failures; none passes one on.
    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void B_setupClick(QObject* Sender);
    void B_stopClick(QObject* Sender);
    void E_probabChange(QObject* Sender);
    void Timer1Timer(QObject* Sender);

    TCellModel& Model() { return *Model_; }
    // True while ticks wait for the user after an error box (see Handling).
    bool TicksWaitForUser() const { return TicksWaitForUser_; }

    // Called at the end of FormDestroy (for tests).
    std::function<void()> OnFormDestroyed;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateCellImage();
    void ReleaseTicksOnUserInput();
    // Runs a handler's body and reports its failure. After an error box is
    // closed, ticks that fall due are skipped (the timer stays enabled) until
    // the user changes a field or a check box or clicks a button: a field that
    // makes every tick fail would otherwise open the next box the moment the
    // last one closes, and the user could neither fix it nor close the window.
    template <class Body>
    void Handling(Body&& body);

    // IRunParameters: the fields as they read right now.
    std::string ProbabText() const override;
    std::string NoiseText() const override;
    std::string DeathText() const override;
    bool RndChecked() const override;
    bool AgingChecked() const override;
    // IRunControl
    void ShowStepCount(std::int32_t stepCount) override;
    void DisableTimer() override;
    // IDevelopmentChart, served by RChart1
    void RemoveAllItems() override;
    void AddMoveTo(double x, double y) override;
    void SetXRangeHigh(double high) override;
    void SelectLayer(std::int32_t layer) override;
    void SetDataColor(TColor color) override;
    void AddLine(double x1, double y1, double x2, double y2) override;

    QWidget* ClientArea_;
    TClockRandom Random_;
    std::unique_ptr<TCellModel> Model_;
    bool Destroyed_ = false;
    bool TicksWaitForUser_ = false;
    bool WatchingExposes_ = false;
    int StepsAdvance_ = -1;  // the width of lbl_Steps's text when last sized
};

}  // namespace orvanta
