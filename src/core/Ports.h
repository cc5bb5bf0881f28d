// The points where the cell model meets its surroundings. The window serves them
// in the program; tests, benchmarks and headless runs serve them with small
// stand-ins. (The picture is not a port: the model paints into a TBitmapCanvas
// when it is given one, see TModelPorts.)
#pragma once

#include "Colors.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvanta {

// The run parameters as the user has typed and ticked them. Every call reads the
// control's current state: the model never keeps a value between two uses.
class IRunParameters {
public:
    virtual ~IRunParameters() = default;
    virtual std::string ProbabText() const = 0;  // develop threshold in percent
    virtual std::string NoiseText() const = 0;   // noise in percent
    virtual std::string DeathText() const = 0;   // maximal age and run length
    virtual bool RndChecked() const = 0;         // random seeds at setup
    virtual bool AgingChecked() const = 0;       // aging on
};

// The program's one pseudo-random generator.
class IRandomSource {
public:
    virtual ~IRandomSource() = default;
    // Reseeds from the clock.
    virtual void Randomize() = 0;
    // A uniform draw from [0, range); 0 for a range of 0; from (range, 0] for a
    // negative range.
    virtual std::int32_t Random(std::int32_t range) = 0;
    // count draws one after the other, as that many calls of Random would give
    // them (a generator may do it faster than call by call).
    virtual void RandomInto(std::int32_t range, std::int32_t* draws, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) draws[i] = Random(range);
    }
};

// The development chart as the model drives it.
class IDevelopmentChart {
public:
    virtual ~IDevelopmentChart() = default;
    virtual void RemoveAllItems() = 0;
    virtual void AddMoveTo(double x, double y) = 0;
    virtual void SetXRangeHigh(double high) = 0;
    virtual void SelectLayer(std::int32_t layer) = 0;
    virtual void SetDataColor(TColor color) = 0;
    virtual void AddLine(double x1, double y1, double x2, double y2) = 0;
};

// What a tick reports to the window at its end.
class IRunControl {
public:
    virtual ~IRunControl() = default;
    virtual void ShowStepCount(std::int32_t stepCount) = 0;
    virtual void DisableTimer() = 0;
};

}  // namespace orvanta
