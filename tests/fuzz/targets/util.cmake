ruva_fuzz_target(json SOURCES targets/json_fuzz.cpp LIBS ruva_util)
