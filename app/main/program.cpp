// The executable morvalen2: its main() is in main.cpp, linked from the app_main_entry library.
