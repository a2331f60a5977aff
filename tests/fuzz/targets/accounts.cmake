# Sign-in, the managed service, stored credentials, the session database and system files.
ruva_fuzz_target(sign_in SOURCES targets/sign_in_fuzz.cpp LIBS ruva_credentials)
ruva_fuzz_target(service_url SOURCES targets/service_url_fuzz.cpp LIBS ruva_credentials)
ruva_fuzz_target(credential_files SOURCES targets/credential_files_fuzz.cpp LIBS ruva_credentials ruva_win32_sim)
ruva_fuzz_target(session_requests SOURCES targets/session_requests_fuzz.cpp LIBS ruva_sessions)
ruva_fuzz_target(session_store SOURCES targets/session_store_fuzz.cpp LIBS ruva_sessions)
ruva_fuzz_target(diagnostics_lines SOURCES targets/diagnostics_lines_fuzz.cpp LIBS ruva_system)
ruva_fuzz_target(system_values SOURCES targets/system_values_fuzz.cpp LIBS ruva_system ruva_input ruva_win32_sim)

