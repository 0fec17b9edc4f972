#pragma once

// What the processor benchmarks do to a processor as a host and the
// companion would: a parameter set to a plain value, a root published.

#include "plugin/PluginProcessor.h"
#include "plugin/SharedScaleState.h"

namespace ProcessorDriving
{
inline void setParameter (KOVRAAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// A diatonic scale on `root`.
inline void publishRoot (SharedScaleState& record, int root)
{
    SharedScaleSnapshot fields;
    fields.root = root;
    fields.scaleClass = 1;
    record.publish (fields);
}
}
