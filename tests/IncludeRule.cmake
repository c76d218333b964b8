# The layers' include rule (docs/architecture.md): each folder includes only the
# folders below it, and neither the command line nor the services include the
# window's model. Fails naming every include that crosses a forbidden boundary.
#
#   cmake -DROOT=<source tree> -P IncludeRule.cmake
cmake_minimum_required(VERSION 3.25)

# folder=the top folders its files may include (its own included)
set(KXT_INCLUDE_RULES
    "os=os"
    "os/linux=os"
    "device=device,os"
    "emulator=emulator,os"
    "recording=recording,emulator,os"
    "resources=resources,device,os"
    "app=app,device,os"
    "app/services=app,device,os"
    "setup=setup,device,emulator,os,recording,resources"
    "helper=helper,device,os"
    "gadget=gadget,emulator,os,recording"
    "cli=cli,app,device,os,recording,resources,setup"
    "gui=gui,app,emulator,os"
    "gui/screenshots=gui,app"
    "gui/program=gui,app,device,emulator,os,recording,resources,setup")

# The window's model: its state, controls and handlers. Only the window and its
# adapter in app/ use them.
set(KXT_WINDOW_MODEL
    app/TK71xFwTool.h app/SharedWindowState.h app/WindowControls.h app/WindowObserver.h
    app/WindowProgress.h)
set(KXT_WITHOUT_WINDOW cli app/services)

if(NOT ROOT)
    message(FATAL_ERROR "IncludeRule.cmake: ROOT (the source tree) is not set")
endif()

set(crossings "")
foreach(rule IN LISTS KXT_INCLUDE_RULES)
    string(REPLACE "=" ";" parts "${rule}")
    list(GET parts 0 folder)
    list(GET parts 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
    file(GLOB files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "^#include \"")
        file(RELATIVE_PATH shown "${ROOT}" "${file}")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
            string(REGEX REPLACE "/.*" "" top "${included}")
            if(NOT top IN_LIST allowed)
                string(APPEND crossings "  ${shown} includes ${included} (${folder}/ may include: ${allowed})\n")
            endif()
            if(folder IN_LIST KXT_WITHOUT_WINDOW AND included IN_LIST KXT_WINDOW_MODEL)
                string(APPEND crossings "  ${shown} includes ${included}, a header of the window's model\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(crossings)
    message(FATAL_ERROR "Includes across a forbidden boundary:\n${crossings}")
endif()
