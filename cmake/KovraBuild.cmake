# Build settings shared by every target of the instrument: the JUCE package, the
# module flags (set here and nowhere else), warnings for our own sources,
# sanitizers and ccache.

if(NOT COMMAND juce_add_plugin)
    find_package(JUCE CONFIG REQUIRED)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/MendJUCE.cmake")
kovra_mend_juce()
kovra_mend_juce_vst3()

find_package(PkgConfig REQUIRED)
# Debian's JUCE uses the system codecs instead of its bundled copies, so every
# binary that compiles juce_audio_formats links them itself.
pkg_check_modules(KOVRA_CODECS REQUIRED IMPORTED_TARGET GLOBAL flac vorbis vorbisfile vorbisenc ogg)

# ccache for a top-level build, unless the caller chose a launcher already.
if(PROJECT_IS_TOP_LEVEL AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(KOVRA_CCACHE ccache)
    if(KOVRA_CCACHE)
        # juce_core uses __DATE__/__TIME__; the base dir lets worktrees and build
        # folders in other places share cache entries.
        set(KOVRA_LAUNCHER "${CMAKE_COMMAND}" -E env
            CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
            "CCACHE_BASEDIR=${KOVRA_ROOT}" CCACHE_NOHASHDIR=1 "${KOVRA_CCACHE}")
        set(CMAKE_C_COMPILER_LAUNCHER ${KOVRA_LAUNCHER})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${KOVRA_LAUNCHER})
    endif()
endif()

if(KOVRA_SANITIZE)
    add_compile_options(-fsanitize=${KOVRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${KOVRA_SANITIZE})
    if(KOVRA_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Single checks switched off in single JUCE functions; the file says
        # which and why. Everything else keeps every check.
        add_compile_options("-fsanitize-ignorelist=${KOVRA_ROOT}/cmake/sanitizer_ignorelist.txt")
    endif()
endif()

# The JUCE module flags of every binary. Engine code compiled into kovra_engine
# sees the same values as the module code compiled into the final binaries.
add_library(kovra_juce_config INTERFACE)
target_compile_definitions(kovra_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Modules whose headers engine code may include.
set(KOVRA_ENGINE_JUCE_MODULES juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats)

set(KOVRA_WARNING_FLAGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    # False positives from JUCE's ListenerList.
    list(APPEND KOVRA_WARNING_FLAGS -Wno-dangling-pointer)
endif()

# Warnings on for the sources a target lists itself; the JUCE module sources
# that a final binary compiles keep their own settings.
function(kovra_enable_warnings target)
    get_target_property(sources ${target} SOURCES)
    if(sources)
        set_property(SOURCE ${sources} TARGET_DIRECTORY ${target}
            APPEND PROPERTY COMPILE_OPTIONS ${KOVRA_WARNING_FLAGS})
    endif()
endfunction()

# Headers of JUCE modules without their code: for libraries whose code is
# linked into a final binary that compiles the modules itself. The module
# folder is a system include so that JUCE's headers stay quiet.
function(kovra_use_juce_headers target)
    foreach(module IN LISTS ARGN)
        target_compile_definitions(${target} PUBLIC
            $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
    target_include_directories(${target} SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
    target_link_libraries(${target} PUBLIC kovra_juce_config)
endfunction()

# A final binary that compiles the given JUCE modules (once, here) and links the
# system codecs they need.
function(kovra_link_juce_modules target)
    set(modules)
    foreach(module IN LISTS ARGN)
        list(APPEND modules juce::${module})
    endforeach()
    target_link_libraries(${target} PRIVATE ${modules} kovra_juce_config PkgConfig::KOVRA_CODECS
        juce::juce_recommended_config_flags)
    if("juce_graphics" IN_LIST ARGN)
        # Debian's juce_graphics decodes images with the system libpng and libjpeg.
        target_link_libraries(${target} PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()
    target_include_directories(${target} SYSTEM PRIVATE "${JUCE_MODULES_DIR}")
endfunction()

# A static library holding the code of the given JUCE modules, for binaries that
# are not plug-ins (tests, benchmarks, tools). Those binaries link this library
# and not the module targets, so the modules are compiled once for all of them.
function(kovra_add_juce_module_library target)
    add_library(${target} STATIC "${KOVRA_ROOT}/cmake/juce_modules_stub.cpp")
    target_compile_definitions(${target} PUBLIC JUCE_STANDALONE_APPLICATION=1)
    kovra_link_juce_modules(${target} ${ARGN})
    foreach(module IN LISTS ARGN)
        target_compile_definitions(${target} INTERFACE
            $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
    target_include_directories(${target} SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
    target_link_libraries(${target} INTERFACE kovra_juce_config)
endfunction()
