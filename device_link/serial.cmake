# Serial port component over termios: device naming, line settings, reader thread and the
# hand-over of received bytes to the main thread.
find_package(Threads REQUIRED)

add_library(karvel_serial STATIC
  answer_lengths.h answer_lengths.cpp
  com_prop.h com_prop.cpp
  com_port.h com_port.cpp
  serial_device.h serial_device.cpp
  serial_doorbell.h serial_doorbell.cpp
  serial_line.h serial_line.cpp
  serial_rate.h serial_rate.cpp
  serial_reader.h serial_reader.cpp
  serial_status.h serial_status.cpp
  tty_control.h tty_control.cpp)
target_link_libraries(karvel_serial PUBLIC Qt6::Core karvel_framing Threads::Threads
  PRIVATE karvel_serial_speed)
# The serial ports the system lists come from Qt Serial Port.
find_package(Qt6 REQUIRED COMPONENTS SerialPort)
target_link_libraries(karvel_serial PRIVATE Qt6::SerialPort)
