# The main program's own small windows: the About window, the system state window, the
# ledger upgrade's status window and the toolbar pictures.
add_library(karvel_app_widgets STATIC
  app_icons.h app_icons.cpp
  about_box.h about_box.cpp
  state_window.h state_window.cpp
  ledger_upgrade.h ledger_upgrade.cpp
  icons.qrc)
set_target_properties(karvel_app_widgets PROPERTIES AUTORCC ON)
# karvel_report: the clock line, which the report window shows too.
target_link_libraries(karvel_app_widgets PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets karvel_ledger
  PRIVATE karvel_app_core karvel_report)
