# The dialog is awaited as a coroutine.
target_link_libraries(open_file_dialog_plugin PRIVATE QCoro6::Core)
