# The QR codes of the invitation and device screens.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(vesk_ui PUBLIC PkgConfig::QRENCODE)
