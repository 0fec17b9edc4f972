#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/Parameters.h"

// The items of an editor combo box that a choice parameter is attached to,
// taken from the parameter itself. Item ids are the choice index + 1, as the
// combo box attachment expects. Message thread.
namespace ParameterChoices
{
// The parameter's own choices; nothing for a parameter that has none.
inline void fill (juce::ComboBox& box, const juce::RangedAudioParameter* parameter)
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (parameter))
        box.addItemList (choice->choices, 1);
}

// The texts a narrow box shows for the parameter's choices (the table's
// short texts, the choices themselves where none is shorter).
inline void fillShort (juce::ComboBox& box, KovraParameters::Param parameter)
{
    box.addItemList (KovraParameters::row (parameter).shortChoices, 1);
}
}
