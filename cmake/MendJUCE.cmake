# The one source of `target` whose path matches `pattern`, in `out_var`.
function(_kovra_find_source target pattern out_var)
    get_target_property(sources ${target} INTERFACE_SOURCES)
    set(found "")
    foreach(source IN LISTS sources)
        if(source MATCHES "${pattern}")
            set(found "${source}")
        endif()
    endforeach()
    if(NOT found)
        message(FATAL_ERROR "kovra_mend_juce: ${target} has no source matching ${pattern} (${sources})")
    endif()
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Puts `replacement` in place of the source `original` of `target` and marks
# the target as mended, with `definition` for the code that includes it.
function(_kovra_swap_source target original replacement definition)
    get_target_property(sources ${target} INTERFACE_SOURCES)
    set(sources_mended "")
    foreach(source IN LISTS sources)
        if(source STREQUAL original)
            list(APPEND sources_mended "${replacement}")
        else()
            list(APPEND sources_mended "${source}")
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${sources_mended}" KOVRA_MENDED TRUE)
    target_compile_definitions(${target} INTERFACE ${definition}=1)
endfunction()

# Debian's JUCE 7.0.5 with one fault mended: a thread that takes a
# MessageManagerLock can see the lock as gained while the message thread is
# still inside Lock::abort(), about to signal the lock's event. If that thread
# is done and has destroyed the lock (usually a local variable) before the
# signal, the message thread locks a mutex in memory that is no longer the
# lock's: the process hangs, or aborts inside pthread_mutex_lock. JUCE takes
# that lock from host threads (a VST3 host for every parameter text it reads,
# the VST3 wrapper around editors on Linux, our processor when a host deletes it
# off the message thread), so on a loaded machine it strikes now and then.
#
# The mended lock waits, before it reports the lock as gained, until the message
# thread has left the callback: the blocking message holds its
# ownerCriticalSection around it.
#
# kovra_mend_juce() swaps juce_events' source for a copy of the module's unity
# file that includes the mended juce_MessageManager.cpp and every other file
# from Debian's module, so only that one file is compiled differently and the
# headers stay Debian's. It leaves a target that is mended already alone (a
# parent project may have done it) and fails if JUCE's code is not the one it
# knows.

function(kovra_mend_juce)
    if(NOT TARGET juce_events)
        message(FATAL_ERROR "kovra_mend_juce: find JUCE first")
    endif()

    get_target_property(mended juce_events KOVRA_MENDED)
    if(mended)
        return()
    endif()

    _kovra_find_source(juce_events "/juce_events/juce_events\\.cpp$" unity)
    get_filename_component(module "${unity}" DIRECTORY)

    set(out "${CMAKE_BINARY_DIR}/juce_mended")
    set(anchor "mm->threadWithLock = Thread::getCurrentThreadId();")
    set(wait_for_callback "{ const ScopedLock callbackDone (blockingMessage->ownerCriticalSection); }")

    file(READ "${module}/messages/juce_MessageManager.cpp" text)
    set(insert "${wait_for_callback}\n            ")
    string(REPLACE "${anchor}" "${insert}${anchor}" text_mended "${text}")
    string(LENGTH "${text}" length)
    string(LENGTH "${text_mended}" length_mended)
    string(LENGTH "${insert}" length_added)
    math(EXPR expected "${length} + ${length_added}")
    if(NOT length_mended EQUAL expected)
        message(FATAL_ERROR "kovra_mend_juce: ${module}/messages/juce_MessageManager.cpp is not the code this mends")
    endif()

    # The unity file, with every include made absolute into Debian's module and
    # the message manager's taken from here.
    file(READ "${unity}" unity_text)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${module}/\\1\"" unity_text "${unity_text}")
    string(REPLACE "#include \"${module}/messages/juce_MessageManager.cpp\""
                   "#include \"${out}/juce_MessageManager.cpp\"" unity_text "${unity_text}")
    if(NOT unity_text MATCHES "${out}/juce_MessageManager.cpp")
        message(FATAL_ERROR "kovra_mend_juce: ${unity} does not include messages/juce_MessageManager.cpp")
    endif()

    # Copied only when they change, so a new configure does not rebuild JUCE.
    file(WRITE "${out}/new/juce_MessageManager.cpp" "${text_mended}")
    file(WRITE "${out}/new/juce_events.cpp" "${unity_text}")
    configure_file("${out}/new/juce_MessageManager.cpp" "${out}/juce_MessageManager.cpp" COPYONLY)
    configure_file("${out}/new/juce_events.cpp" "${out}/juce_events.cpp" COPYONLY)

    _kovra_swap_source(juce_events "${unity}" "${out}/juce_events.cpp" KOVRA_JUCE_MESSAGE_LOCK_MENDED)
endfunction()

# Replaces the one occurrence of `anchor` in `text_var` (a file's text, named
# by `what`) with `replacement`; fails if the anchor is not there exactly once.
function(_kovra_replace_once text_var anchor replacement what)
    string(FIND "${${text_var}}" "${anchor}" first)
    string(FIND "${${text_var}}" "${anchor}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "kovra_mend_juce_vst3: ${what} is not the code this mends (\"${anchor}\")")
    endif()
    string(REPLACE "${anchor}" "${replacement}" mended "${${text_var}}")
    set(${text_var} "${mended}" PARENT_SCOPE)
endfunction()

# Debian's JUCE 7.0.5 VST3 wrapper with two faults mended, both reachable from
# what a host hands the plug-in:
#
# - A saved state ends in the wrapper's trailer: a 64-bit size of the private
#   data before it, and "JUCEPrivateData". The wrapper subtracts that size from
#   the state's without checking it, so a damaged size (2^63 - 1, or just more
#   than the state holds) points the private data, and the plug-in's own part,
#   outside the state: a read out of bounds, or a crash. The mended wrapper
#   takes a trailer whose size does not fit as no private data, and hands the
#   plug-in everything before the trailer's size (the plug-in's own checks
#   decide what it is).
# - A block longer than the prepared size (which VST3 forbids) is copied into
#   the wrapper's scratch buffers, sized for the prepared block, and the
#   plug-in is handed a buffer of the longer length over them: a heap overflow.
#   The mended wrapper first makes the scratch buffers as long as such a block
#   (an allocation on the audio thread, for a block that breaks the format's
#   rules); the processor renders it in prepared-size pieces.
#
# kovra_mend_juce_vst3() swaps juce_audio_plugin_client_VST3's source for one
# that includes a mended copy of the wrapper, its own relative includes made
# absolute into Debian's module. It leaves a target that is mended already
# alone and fails if the wrapper's code is not the one it knows.
function(kovra_mend_juce_vst3)
    if(NOT TARGET juce_audio_plugin_client_VST3)
        return()
    endif()

    get_target_property(mended juce_audio_plugin_client_VST3 KOVRA_MENDED)
    if(mended)
        return()
    endif()

    _kovra_find_source(juce_audio_plugin_client_VST3 "/juce_audio_plugin_client/juce_audio_plugin_client_VST3\\.cpp$" unity)
    get_filename_component(client "${unity}" DIRECTORY)
    set(wrapper "${client}/VST3/juce_VST3_Wrapper.cpp")
    set(out "${CMAKE_BINARY_DIR}/juce_mended")

    file(READ "${unity}" unity_text)
    if(NOT unity_text MATCHES "#include \"VST3/juce_VST3_Wrapper\\.cpp\"")
        message(FATAL_ERROR "kovra_mend_juce_vst3: ${unity} does not include VST3/juce_VST3_Wrapper.cpp")
    endif()
    string(REPLACE "#include \"VST3/juce_VST3_Wrapper.cpp\"" "#include \"${out}/juce_VST3_Wrapper.cpp\"" unity_text "${unity_text}")

    file(READ "${wrapper}" text)
    # The file's own line ends, for the lines added.
    if(text MATCHES "\r\n")
        set(nl "\r\n")
    else()
        set(nl "\n")
    endif()

    # The trailer's size.
    _kovra_replace_once(text
        "size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);"
        "// KOvRA: a size that does not fit in the state is no private data.${nl}                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)${nl}                    || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))${nl}                {${nl}                    size -= jucePrivDataIdentifierSize + sizeof (uint64);${nl}${nl}                    if (size > 0)${nl}                        pluginInstance->setStateInformation (data, static_cast<int> (size));${nl}${nl}                    return;${nl}                }${nl}${nl}                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);"
        "${wrapper}")

    # The scratch buffers' length.
    _kovra_replace_once(text
        "bufferMapper.prepare (bufferSize);"
        "bufferMapper.prepare (bufferSize);${nl}        kovraMappedBlockSize = bufferSize;"
        "${wrapper}")
    _kovra_replace_once(text
        "void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)"
        "// KOvRA: the length the buffer mapper's scratch buffers were prepared for.${nl}    int kovraMappedBlockSize = 0;${nl}${nl}    void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)"
        "${wrapper}")
    _kovra_replace_once(text
        "ClientRemappedBuffer<FloatType> remappedBuffer { bufferMapper, data };"
        "// KOvRA: a block longer than the scratch buffers makes them longer first.${nl}        if ((int) data.numSamples > kovraMappedBlockSize)${nl}        {${nl}            bufferMapper.prepare ((int) data.numSamples);${nl}            kovraMappedBlockSize = (int) data.numSamples;${nl}        }${nl}${nl}        ClientRemappedBuffer<FloatType> remappedBuffer { bufferMapper, data };"
        "${wrapper}")

    string(REPLACE "#include \"../utility/" "#include \"${client}/utility/" text "${text}")
    if(text MATCHES "#include \"\\.\\./")
        message(FATAL_ERROR "kovra_mend_juce_vst3: ${wrapper} has relative includes this does not know")
    endif()

    # Copied only when they change, so a new configure does not rebuild the wrapper.
    file(WRITE "${out}/new/juce_VST3_Wrapper.cpp" "${text}")
    file(WRITE "${out}/new/juce_audio_plugin_client_VST3.cpp" "${unity_text}")
    configure_file("${out}/new/juce_VST3_Wrapper.cpp" "${out}/juce_VST3_Wrapper.cpp" COPYONLY)
    configure_file("${out}/new/juce_audio_plugin_client_VST3.cpp" "${out}/juce_audio_plugin_client_VST3.cpp" COPYONLY)

    _kovra_swap_source(juce_audio_plugin_client_VST3 "${unity}" "${out}/juce_audio_plugin_client_VST3.cpp"
                       KOVRA_JUCE_VST3_WRAPPER_MENDED)
endfunction()
