# The line window's own controls: hopper indicator, flow animation with its clip, the
# screen's tick they change at, and the tab bar coloured by terminal state.
add_library(karvel_line_widgets STATIC
  hopper_widget.h hopper_widget.cpp
  screen_tick.h screen_tick.cpp
  backdrop.h backdrop.cpp
  value_label.h value_label.cpp
  animate_widget.h animate_widget.cpp
  state_tab_bar.h state_tab_bar.cpp
  eth_v.qrc)
set_target_properties(karvel_line_widgets PROPERTIES AUTORCC ON)
target_link_libraries(karvel_line_widgets PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets
  PRIVATE karvel_line_core)
