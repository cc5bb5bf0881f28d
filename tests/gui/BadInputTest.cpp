// Whatever is typed into the three fields: one exact report per change the
// user makes, nothing of the run touched, and the run goes on once the text is
// valid.
#include "Differences.h"
#include "WindowRig.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace orvanta::testing {
namespace {

struct TBadText {
    const char* Name;
    QString Text;

    friend void PrintTo(const TBadText& bad, std::ostream* out) { *out << bad.Name; }
};

std::vector<TBadText> BadTexts() {
    return {
        {"empty", QString()},
        {"blank", QStringLiteral(" ")},
        {"letters", QStringLiteral("abc")},
        {"trailing blank", QStringLiteral("15 ")},
        {"above int32", QStringLiteral("2147483648")},
        {"below int32", QStringLiteral("-2147483649")},
        {"nine hex digits", QStringLiteral("$100000000")},
        {"bare prefix", QStringLiteral("0x")},
        {"bare sign", QStringLiteral("+")},
        {"Arabic-Indic digits", QString::fromUtf8("\u0661\u0665")},
        {"a million characters", QString(1000000, QLatin1Char('7'))},
    };
}

std::string ExpectedReport(const QString& text) {
    return QStringLiteral("'%1' is not a valid integer value.").arg(text).toStdString();
}

enum class TField { Probab, Noise, Death };

void PrintTo(TField field, std::ostream* out) {
    *out << (field == TField::Probab ? "E_probab" : field == TField::Noise ? "E_Noise" : "E_death");
}

struct TRunSnapshot {
    explicit TRunSnapshot(TForm1& form)
        : StepCount(form.Model().StepCount),
          Steps(form.lbl_Steps->text().toStdString()),
          ChartItems(form.RChart1->Items().size()),
          Pixels(form.CellImage->Canvas().Bits(), form.CellImage->Canvas().Bits() + 404 * 404) {
        for (std::size_t i = 0; i < form.Model().Cells.size(); ++i) {
            const TCell& cell = form.Model().Cells.data()[i];
            Cells.push_back({cell.State(), cell.Birth, cell.Age, cell.Gray});
            Potentials.push_back(cell.Potential);
        }
    }
    // Empty when the two are equal; else a line for each part that differs.
    std::string DifferenceFrom(const TRunSnapshot& other) const {
        std::ostringstream text;
        if (StepCount != other.StepCount || Steps != other.Steps || ChartItems != other.ChartItems)
            text << "step " << StepCount << " shown as " << Steps << " with " << ChartItems << " chart items, against "
                 << other.StepCount << ", " << other.Steps << ", " << other.ChartItems << "\n";
        const auto cell = [](std::size_t i) {
            std::ostringstream at;
            at << "[" << i % 101 << "][" << i / 101 << "]";
            return at.str();
        };
        for (const std::string& part : {PixelDifference(Pixels.data(), 404, other.Pixels.data(), 404, 404, 404),
                                        ListDifference(Cells, other.Cells, "cells", cell),
                                        ListDifference(Potentials, other.Potentials, "potentials", cell)})
            if (!part.empty()) text << part << "\n";
        return text.str();
    }

    std::int32_t StepCount;
    std::string Steps;
    std::size_t ChartItems;
    std::vector<std::uint32_t> Pixels;
    std::vector<std::array<std::int32_t, 4>> Cells;
    std::vector<long double> Potentials;
};

class BadInputTest : public ::testing::TestWithParam<std::tuple<TField, TBadText>> {};

// After a box, ticks wait for the user: every change the user makes costs at
// most one box, and the run goes on by itself once the text is valid.
TEST_P(BadInputTest, OneReportAChangeAndNothingOfTheRunChanges) {
    const auto [field, bad] = GetParam();
    TWindowRig rig;
    for (int tick = 0; tick < 5; ++tick) rig.Tick();
    const TRunSnapshot before(*rig.Form);
    QLineEdit* edit = field == TField::Probab ? rig.Form->E_probab
                      : field == TField::Noise ? rig.Form->E_Noise
                                               : rig.Form->E_death;
    const QString good = edit->text();
    const QString noise = rig.Form->E_Noise->text();

    // The threshold field reports its change at once and keeps the noise
    // field; the others are reported by the next tick.
    edit->setText(bad.Text);
    for (int tick = 0; tick < 3; ++tick) rig.Tick();
    ASSERT_EQ(rig.Reports.size(), 1u);
    if (field == TField::Probab) {
        EXPECT_EQ(rig.Form->E_Noise->text(), noise);
    }
    EXPECT_TRUE(rig.Form->TicksWaitForUser());

    // Another change (here: a check box) lets one tick try again.
    rig.Form->Cb_rnd->toggle();
    for (int tick = 0; tick < 3; ++tick) rig.Tick();
    ASSERT_EQ(rig.Reports.size(), 2u);
    for (const std::string& report : rig.Reports) EXPECT_TRUE(report == ExpectedReport(bad.Text)) << bad.Name;
    EXPECT_EQ(rig.MostOpenBoxes, 1);
    EXPECT_EQ(TRunSnapshot(*rig.Form).DifferenceFrom(before), "") << bad.Name;
    EXPECT_TRUE(rig.Form->Timer1->Enabled());

    edit->setText(good);
    if (field == TField::Probab) rig.Form->E_Noise->setText(noise);
    rig.Tick();
    EXPECT_EQ(rig.Reports.size(), 2u);
    EXPECT_EQ(rig.Steps(), "6");
}

INSTANTIATE_TEST_SUITE_P(
    EveryField, BadInputTest,
    ::testing::Combine(::testing::Values(TField::Probab, TField::Noise, TField::Death), ::testing::ValuesIn(BadTexts())),
    [](const auto& info) {
        const TField field = std::get<0>(info.param);
        std::string name = field == TField::Probab ? "E_probab_" : field == TField::Noise ? "E_Noise_" : "E_death_";
        for (char ch : std::string(std::get<1>(info.param).Name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

}  // namespace
}  // namespace orvanta::testing
