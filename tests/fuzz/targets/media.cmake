# Images and the clipboard and files the user hands over.
ruva_fuzz_target(image_decode SOURCES targets/image_decode_fuzz.cpp LIBS ruva_capture_image)
ruva_fuzz_target(image_normalize SOURCES targets/image_normalize_fuzz.cpp LIBS ruva_capture_image)
ruva_fuzz_target(clipboard_image SOURCES targets/clipboard_image_fuzz.cpp LIBS ruva_capture_image)
ruva_fuzz_target(dropfiles SOURCES targets/dropfiles_fuzz.cpp LIBS ruva_input)
ruva_fuzz_target(clipboard_text SOURCES targets/clipboard_text_fuzz.cpp LIBS ruva_input ruva_win32_sim)
ruva_fuzz_target(capture_strings SOURCES targets/capture_strings_fuzz.cpp LIBS ruva_capture)

