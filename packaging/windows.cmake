# Windows: the window and the companion with the Qt libraries and plugins that
# windeployqt puts beside them, packed by cpack as a ZIP and, where NSIS is
# installed, as an installer with a start-menu entry.
#   cmake --build build --config Release && cd build && cpack -C Release
# Written for MSVC 2022 and the MinGW that Qt ships; this project's machines run
# Debian and have no Qt for Windows, so none of this is built or tested there.

# The executables sit in bin/ (app/ and cli/ install them there); Qt goes beside them.
find_program(ZT_WINDEPLOYQT NAMES windeployqt windeployqt6
             HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${Qt6_DIR}/../../../bin")
if(ZT_WINDEPLOYQT)
  # --no-translations: the window's texts are its own; Qt's standard buttons are not used.
  install(CODE "
    foreach(exe zt55w31.exe zt55w31-cli.exe)
      execute_process(COMMAND \"${ZT_WINDEPLOYQT}\" --no-translations --no-system-d3d-compiler
                              --no-opengl-sw \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${exe}\"
                      RESULT_VARIABLE zt_deploy_result)
      if(NOT zt_deploy_result EQUAL 0)
        message(FATAL_ERROR \"windeployqt failed for \${exe}\")
      endif()
    endforeach()
  ")
else()
  message(WARNING "windeployqt not found: the package would lack the Qt libraries. It comes with Qt 6.")
endif()

# The C++ runtime of MSVC; windeployqt brings MinGW's own.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
include(InstallRequiredSystemLibraries)

set(CPACK_PACKAGE_NAME zt55w31)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zt55w31 maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "test and configuration tool for the ZT55W31 environmental sensor (Modbus RTU)")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ZT55W31")
set(CPACK_PACKAGE_FILE_NAME "zt55w31-${PROJECT_VERSION}-windows-x64")
# Start menu: the executable's name, then the entry's text.
set(CPACK_PACKAGE_EXECUTABLES "zt55w31" "ZT55W31 Sensor Tool")
set(CPACK_GENERATOR ZIP)
find_program(ZT_MAKENSIS makensis)
if(ZT_MAKENSIS)
  list(APPEND CPACK_GENERATOR NSIS)
  set(CPACK_NSIS_DISPLAY_NAME "ZT55W31 Sensor Tool")
  set(CPACK_NSIS_PACKAGE_NAME "ZT55W31 Sensor Tool")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # Installed under Program Files the program keeps comm.set in the user's
  # configuration folder (%LOCALAPPDATA%\zt55w31), which uninstalling leaves alone.
endif()

include(CPack)
