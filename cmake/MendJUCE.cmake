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

    get_target_property(sources juce_events INTERFACE_SOURCES)
    set(unity "")
    foreach(source IN LISTS sources)
        if(source MATCHES "/juce_events/juce_events\\.cpp$")
            set(unity "${source}")
        endif()
    endforeach()
    if(NOT unity)
        message(FATAL_ERROR "kovra_mend_juce: juce_events has no juce_events.cpp among its sources (${sources})")
    endif()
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

    set(sources_mended "")
    foreach(source IN LISTS sources)
        if(source STREQUAL unity)
            list(APPEND sources_mended "${out}/juce_events.cpp")
        else()
            list(APPEND sources_mended "${source}")
        endif()
    endforeach()
    set_target_properties(juce_events PROPERTIES INTERFACE_SOURCES "${sources_mended}" KOVRA_MENDED TRUE)
    target_compile_definitions(juce_events INTERFACE KOVRA_JUCE_MESSAGE_LOCK_MENDED=1)
endfunction()
