// The LV2's entry points: JUCE's LV2 wrapper (compiled with its own entry
// points renamed to juce_lv2_descriptor and juce_lv2ui_descriptor) does the
// work, and these add a control input port per parameter after its ports.
//
// Plug-in side: the host's value of each port is compared with the value seen
// last; a change is handed to the parameter before JUCE's run, as JUCE hands
// over a host's patch:Set. run() compares floats and neither allocates nor
// waits: what a change sets off is what JUCE's wrapper sets off for a
// patch:Set.
//
// A restore must not lose what the restored state holds. A host keeps its
// own port values, which lag behind the plug-in's wherever the plug-in set a
// value itself while its editor was closed (the "All ... Playing" switches
// set others), and writes them back on a restore: Ardour before the restore,
// lilv's hosts (JUCE's, Carla, jalv) after it. So the state also names the
// ports whose host value differed from the parameter when it was saved, and
// the restore takes the host's values as seen; in the first block after it,
// such a port keeps the restored parameter whatever the host writes, while
// every other port's new value is the host's and is handed over.
//
// Editor side: an LV2 plug-in cannot write its input ports, so the values
// the plug-in sets itself (its editor, the switches that set others, a
// restore) reach the host through the editor's write function, in the idle
// callback on the host's UI thread. While the editor drags a parameter the
// host's echoes of earlier values of that parameter are not handed back.

#include "plugin/Lv2ControlPorts.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

namespace
{
class PluginInstance final : private juce::AudioProcessorListener
{
public:
    PluginInstance (const LV2_Descriptor& juceDescriptor, LV2_Handle juceHandle, juce::AudioProcessor& processorIn,
                    const LV2_URID_Map& map)
        : wrapped (juceDescriptor),
          handle (juceHandle),
          processor (processorIn),
          parameters (processor.getParameters().begin(), processor.getParameters().end()),
          firstPort (KovraLv2::firstParameterPort (processor)),
          laggingPortsKey (map.map (map.handle, (juce::String (juceDescriptor.URI) + ":LaggingPorts").toRawUTF8())),
          stringType (map.map (map.handle, LV2_ATOM__String)),
          ports (parameters.size(), nullptr),
          laggedAtSave (parameters.size(), false),
          seen (new std::atomic<float>[parameters.size()]),
          changedByPlugin (new std::atomic<bool>[parameters.size()]),
          editing (new std::atomic<bool>[parameters.size()])
    {
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            seen[i].store (KovraLv2::plainValue (*parameters[i]));
            changedByPlugin[i].store (false);
            editing[i].store (false);
        }

        processor.addListener (this);
    }

    ~PluginInstance() override
    {
        processor.removeListener (this);
        wrapped.cleanup (handle);
    }

    void connect (uint32_t port, void* data)
    {
        if (port >= firstPort && port - firstPort < ports.size())
            ports[port - firstPort] = static_cast<const float*> (data);
        else
            wrapped.connect_port (handle, port, data);
    }

    void run (uint32_t numSamples)
    {
        const bool firstAfterRestore = std::exchange (restored, false);

        for (size_t i = 0; i < ports.size(); ++i)
        {
            if (ports[i] == nullptr)
                continue;

            const float value = *ports[i];

            if (value == seen[i].load (std::memory_order_relaxed))
                continue;

            seen[i].store (value, std::memory_order_relaxed);

            if (firstAfterRestore && laggedAtSave[i])
                continue; // the host's value lagged behind: the restored state holds the parameter's

            if (! editing[i].load (std::memory_order_relaxed))
                apply (i, value);
        }

        wrapped.run (handle, numSamples);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t flags,
                              const LV2_Feature* const* features)
    {
        const auto status = wrappedState().restore (handle, retrieve, state, flags, features);

        if (status != LV2_STATE_SUCCESS)
            return status;

        // What the host holds now counts as handed over.
        for (size_t i = 0; i < ports.size(); ++i)
            if (ports[i] != nullptr)
                seen[i].store (*ports[i], std::memory_order_relaxed);

        std::fill (laggedAtSave.begin(), laggedAtSave.end(), false);
        size_t size = 0;
        uint32_t type = 0, valueFlags = 0;

        if (const auto* text = static_cast<const char*> (retrieve (state, laggingPortsKey, &size, &type, &valueFlags));
            text != nullptr && type == stringType)
            readLaggingPorts (juce::String::fromUTF8 (text, (int) strnlen (text, size)));

        restored = true;
        markAllChanged();
        return status;
    }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                           const LV2_Feature* const* features)
    {
        const auto status = wrappedState().save (handle, store, state, flags, features);

        if (status != LV2_STATE_SUCCESS)
            return status;

        const auto text = writeLaggingPorts();
        return store (state, laggingPortsKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, stringType,
                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    // Hands the values the plug-in set itself to the host (UI thread).
    void reportChanges (LV2UI_Write_Function write, LV2UI_Controller controller)
    {
        if (! anyChangedByPlugin.exchange (false))
            return;

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            if (! changedByPlugin[i].exchange (false))
                continue;

            const float value = KovraLv2::plainValue (*parameters[i]);

            if (value != seen[i].load (std::memory_order_relaxed)) // else the host has it
                write (controller, firstPort + (uint32_t) i, sizeof (float), 0, &value);
        }
    }

    void markAllChanged()
    {
        for (size_t i = 0; i < parameters.size(); ++i)
            changedByPlugin[i].store (true);

        anyChangedByPlugin.store (true);
    }

    LV2_Handle getWrappedHandle() const { return handle; }

private:
    juce::String symbolOf (size_t index) const
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        return ranged != nullptr ? ranged->getParameterID() : juce::String();
    }

    // The symbols of the ports whose host value differs from the parameter,
    // one a line: the host has not been told what the plug-in set. (Beyond a
    // rounding: hosts save port values with fewer digits.)
    juce::String writeLaggingPorts() const
    {
        juce::String text;

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto* parameter = parameters[i];
            const float normalised = KovraLv2::normalisedValue (*parameter, seen[i].load (std::memory_order_relaxed));

            if (std::abs (normalised - parameter->getValue()) > 1.0e-5f)
                text << symbolOf (i) << "\n";
        }

        return text;
    }

    void readLaggingPorts (const juce::String& text)
    {
        const auto symbols = juce::StringArray::fromLines (text);

        for (size_t i = 0; i < parameters.size(); ++i)
            laggedAtSave[i] = symbols.contains (symbolOf (i));
    }

    const LV2_State_Interface& wrappedState() const
    {
        return *static_cast<const LV2_State_Interface*> (wrapped.extension_data (LV2_STATE__interface));
    }

    void apply (size_t index, float value)
    {
        auto* parameter = parameters[index];
        const float normalised = KovraLv2::normalisedValue (*parameter, value);

        if (normalised == parameter->getValue())
            return;

        applying.store ((int) index, std::memory_order_relaxed);
        parameter->setValueNotifyingHost (normalised);
        applying.store (-1, std::memory_order_relaxed);
    }

    bool isOwn (int index) const
    {
        return juce::isPositiveAndBelow (index, (int) parameters.size());
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (! isOwn (index) || index == applying.load (std::memory_order_relaxed))
            return;

        changedByPlugin[(size_t) index].store (true);
        anyChangedByPlugin.store (true);
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (isOwn (index))
            editing[(size_t) index].store (true);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (isOwn (index))
            editing[(size_t) index].store (false);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    const LV2_Descriptor& wrapped;
    const LV2_Handle handle;
    juce::AudioProcessor& processor;
    const std::vector<juce::AudioProcessorParameter*> parameters;
    const uint32_t firstPort;
    const LV2_URID laggingPortsKey, stringType;
    std::vector<const float*> ports;
    std::vector<bool> laggedAtSave;                       // the ports the restored state names as lagging
    std::unique_ptr<std::atomic<float>[]> seen;           // each port's value as the plug-in last saw it
    std::unique_ptr<std::atomic<bool>[]> changedByPlugin; // set by the plug-in, not yet told to the host
    std::unique_ptr<std::atomic<bool>[]> editing;         // in a gesture of the editor
    std::atomic<bool> anyChangedByPlugin { false };
    std::atomic<int> applying { -1 }; // the parameter run() is setting
    bool restored = false;            // a state restore since the last block
};

const LV2_State_Interface stateInterface {
    [] (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
        const LV2_Feature* const* features) {
        return static_cast<PluginInstance*> (instance)->save (store, state, flags, features);
    },
    [] (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t flags,
        const LV2_Feature* const* features) {
        return static_cast<PluginInstance*> (instance)->restore (retrieve, state, flags, features);
    }
};

const LV2_Descriptor& pluginDescriptor()
{
    static const LV2_Descriptor descriptor {
        juce_lv2_descriptor (0)->URI,
        [] (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features) -> LV2_Handle {
            const auto* wrapped = juce_lv2_descriptor (0);
            const LV2_URID_Map* map = nullptr;

            for (auto* f = features; f != nullptr && *f != nullptr; ++f)
                if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
                    map = static_cast<const LV2_URID_Map*> ((*f)->data);

            if (map == nullptr)
                return nullptr;

            takeProcessorCreatedOnThisThread();
            auto* handle = wrapped->instantiate (wrapped, sampleRate, bundlePath, features);
            auto* processor = takeProcessorCreatedOnThisThread();

            if (handle == nullptr)
                return nullptr;

            if (processor == nullptr)
            {
                jassertfalse;
                wrapped->cleanup (handle);
                return nullptr;
            }

            return new PluginInstance (*wrapped, handle, *processor, *map);
        },
        [] (LV2_Handle instance, uint32_t port, void* data) { static_cast<PluginInstance*> (instance)->connect (port, data); },
        [] (LV2_Handle instance) {
            auto* wrapped = juce_lv2_descriptor (0);
            wrapped->activate (static_cast<PluginInstance*> (instance)->getWrappedHandle());
        },
        [] (LV2_Handle instance, uint32_t numSamples) { static_cast<PluginInstance*> (instance)->run (numSamples); },
        [] (LV2_Handle instance) {
            auto* wrapped = juce_lv2_descriptor (0);
            wrapped->deactivate (static_cast<PluginInstance*> (instance)->getWrappedHandle());
        },
        [] (LV2_Handle instance) { delete static_cast<PluginInstance*> (instance); },
        [] (const char* uri) -> const void* {
            if (std::strcmp (uri, LV2_STATE__interface) == 0)
                return &stateInterface;

            return juce_lv2_descriptor (0)->extension_data (uri);
        }
    };

    return descriptor;
}

//==============================================================================
class UiInstance
{
public:
    UiInstance (PluginInstance& pluginIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn)
        : plugin (pluginIn), write (writeIn), controller (controllerIn) {}

    ~UiInstance()
    {
        if (handle != nullptr)
            wrapped->cleanup (handle);
    }

    // JUCE's editor reaches the processor through instance access: it gets
    // JUCE's own instance instead of this wrapper's.
    bool open (const char* pluginUri, const char* bundlePath, LV2UI_Widget* widget, const LV2_Feature* const* features)
    {
        access = { LV2_INSTANCE_ACCESS_URI, plugin.getWrappedHandle() };

        for (auto* f = features; f != nullptr && *f != nullptr; ++f)
            featureList.push_back (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 ? &access : *f);

        featureList.push_back (nullptr);
        handle = wrapped->instantiate (wrapped, pluginUri, bundlePath, write, controller, widget, featureList.data());

        // The host may show values it never heard of (set by the plug-in
        // while no editor was open): the first idle callback reports all.
        plugin.markAllChanged();
        return handle != nullptr;
    }

    int idle()
    {
        plugin.reportChanges (write, controller);
        return wrappedIdle().idle (handle);
    }

    template <typename Interface>
    static const Interface& wrappedExtension (const char* uri)
    {
        return *static_cast<const Interface*> (juce_lv2ui_descriptor (0)->extension_data (uri));
    }

    const LV2UI_Descriptor* const wrapped = juce_lv2ui_descriptor (0);
    LV2UI_Handle handle = nullptr;

private:
    static const LV2UI_Idle_Interface& wrappedIdle() { return wrappedExtension<LV2UI_Idle_Interface> (LV2_UI__idleInterface); }

    PluginInstance& plugin;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    LV2_Feature access {};
    std::vector<const LV2_Feature*> featureList;
};

UiInstance* asUi (void* handle) { return static_cast<UiInstance*> (handle); }

const LV2UI_Idle_Interface idleInterface { [] (LV2UI_Handle ui) { return asUi (ui)->idle(); } };

// JUCE's editor is given its resize requests with the UI's handle.
const LV2UI_Resize resizeInterface {
    nullptr,
    [] (LV2UI_Feature_Handle ui, int width, int height) {
        if (ui == nullptr)
            return 1;

        return UiInstance::wrappedExtension<LV2UI_Resize> (LV2_UI__resize).ui_resize (asUi (ui)->handle, width, height);
    }
};

const LV2_Options_Interface optionsInterface {
    [] (LV2_Handle ui, LV2_Options_Option* options) {
        return UiInstance::wrappedExtension<LV2_Options_Interface> (LV2_OPTIONS__interface).get (asUi (ui)->handle, options);
    },
    [] (LV2_Handle ui, const LV2_Options_Option* options) {
        return UiInstance::wrappedExtension<LV2_Options_Interface> (LV2_OPTIONS__interface).set (asUi (ui)->handle, options);
    }
};

const LV2UI_Descriptor& uiDescriptor()
{
    static const LV2UI_Descriptor descriptor {
        juce_lv2ui_descriptor (0)->URI,
        [] (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath, LV2UI_Write_Function write,
            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle {
            PluginInstance* plugin = nullptr;

            for (auto* f = features; f != nullptr && *f != nullptr; ++f)
                if (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0)
                    plugin = static_cast<PluginInstance*> ((*f)->data);

            if (plugin == nullptr)
                return nullptr;

            auto ui = std::make_unique<UiInstance> (*plugin, write, controller);
            return ui->open (pluginUri, bundlePath, widget, features) ? ui.release() : nullptr;
        },
        [] (LV2UI_Handle ui) { delete asUi (ui); },
        [] (LV2UI_Handle ui, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
            // JUCE's editor follows the processor, which run() gives the
            // host's port values.
            asUi (ui)->wrapped->port_event (asUi (ui)->handle, port, size, protocol, buffer);
        },
        [] (const char* uri) -> const void* {
            if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
                return &idleInterface;

            if (std::strcmp (uri, LV2_UI__resize) == 0)
                return &resizeInterface;

            if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
                return &optionsInterface;

            return juce_lv2ui_descriptor (0)->extension_data (uri);
        }
    };

    return descriptor;
}
}

extern "C"
{
    LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
    {
        return index == 0 ? &pluginDescriptor() : nullptr;
    }

    LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
    {
        return index == 0 ? &uiDescriptor() : nullptr;
    }
}
