# Images and the clipboard and files the user hands over.
ruva_fuzz_target(image_decode SOURCES targets/image_decode_fuzz.cpp LIBS ruva_capture_image)
ruva_fuzz_target(image_normalize SOURCES targets/image_normalize_fuzz.cpp LIBS ruva_capture_image)
ruva_fuzz_target(clipboard_image SOURCES targets/clipboard_image_fuzz.cpp LIBS ruva_capture_image)
ruva_fuzz_target(dropfiles SOURCES targets/dropfiles_fuzz.cpp LIBS ruva_input)
ruva_fuzz_target(clipboard_text SOURCES targets/clipboard_text_fuzz.cpp LIBS ruva_input ruva_win32_sim)
ruva_fuzz_target(capture_strings SOURCES targets/capture_strings_fuzz.cpp LIBS ruva_capture)

# SimWin's stand-in PowerShell is a program of its own, without the engine that defines the
# coverage hooks; in the instrumented build it would not link, and the clipboard target needs
# SimWin (which depends on it).
if(RUVA_FUZZ)
  target_compile_options(fake_powershell PRIVATE -fno-sanitize-coverage=trace-pc,trace-cmp)
endif()
