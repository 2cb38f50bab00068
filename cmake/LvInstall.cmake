# Install rules: what a Linux desktop expects of an application.
#
#   bin/lumivex                                   the program
#   share/lumivex-aurel-vk/                       the assembled resources (ICC profiles, help
#                                                 pages, images), where platform::Bundle looks
#                                                 from bin/
#   share/applications/lumivex-aurel-vk.desktop   the desktop entry (menu, "Open With")
#   share/icons/hicolor/<n>x<n>/apps/, scalable/  the icon named in the entry
#
# `cmake --install build --prefix ~/.local` installs for one user; desktops read these folders
# through XDG_DATA_HOME and XDG_DATA_DIRS.
if(TARGET lumivex)
  install(TARGETS lumivex RUNTIME DESTINATION bin)
endif()
install(DIRECTORY ${LV_RESOURCES_DIR}/ DESTINATION share/lumivex-aurel-vk)
install(FILES ${PROJECT_SOURCE_DIR}/resources/lumivex-aurel-vk.desktop
        DESTINATION share/applications)
if(DEFINED LV_APP_ICON_SIZES)
  foreach(size IN LISTS LV_APP_ICON_SIZES)
    install(FILES ${LV_RESOURCES_DIR}/icons/lumivex-aurel-vk-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME lumivex-aurel-vk.png)
  endforeach()
  install(FILES ${LV_RESOURCES_DIR}/icons/lumivex-aurel-vk.svg
          DESTINATION share/icons/hicolor/scalable/apps)
endif()
