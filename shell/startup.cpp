// Start-up of the window program; filled in with the main window.
