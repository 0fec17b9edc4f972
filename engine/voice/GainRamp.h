#pragma once

#include "engine/voice/RunArithmetic.h"

// The voice's level: a linear ramp in float towards a target over a set
// number of steps, the same values step for step as a linear
// juce::SmoothedValue<float> gives, plus what the voice's run-at-a-time
// rendering needs: the steps left, a jump to the end of a run of steps, and
// the length of the run of equal steps ahead.
class GainRamp
{
public:
    explicit GainRamp (float initial = 0.0f) noexcept : current (initial), target (initial) {}

    // Steps of the ramps from now on (0 or less: new targets are taken at
    // once); the current value becomes the target.
    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float value) noexcept
    {
        target = current = value;
        countdown = 0;
    }

    // Ramps from the current value to `value` over the steps of the last
    // reset(); an equal target changes nothing.
    void setTargetValue (float value) noexcept
    {
        if (value == target)
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (value);
            return;
        }

        target = value;
        countdown = stepsToTarget;
        step = (target - current) / static_cast<float> (countdown);
    }

    // One step: the target while no ramp runs; the last step lands on it.
    float getNextValue() noexcept
    {
        if (! isSmoothing())
            return target;

        --countdown;
        current = isSmoothing() ? current + step : target;
        return current;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }
    int stepsLeft() const noexcept { return countdown; }

    // As `steps` calls of getNextValue() that added the step each time, ending at `value`.
    void advance (float value, int steps) noexcept
    {
        countdown -= steps;
        current = value;
    }

    // How many steps from the current value, at most maxSteps, the ramp takes
    // as current + m * delta (VoiceRendering::arithmeticRun(), from two steps
    // of a copy).
    int equalSteps (int maxSteps, double& delta) const noexcept
    {
        auto probe = *this;
        const double a = probe.getNextValue();
        const double b = probe.getNextValue();
        return VoiceRendering::arithmeticRun (current, a, b, maxSteps, delta);
    }

private:
    float current, target;
    float step = 0.0f;
    int countdown = 0;
    int stepsToTarget = 0;
};
