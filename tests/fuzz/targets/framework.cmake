# The framework layer: page messages, the single-instance channel, HTTP responses, addresses,
# configuration, update manifests and signatures; Base64 and gzip; accelerator texts.
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)

ruva_fuzz_target(base64 SOURCES targets/base64_fuzz.cpp LIBS ruva_util)
ruva_fuzz_target(gzip SOURCES targets/gzip_fuzz.cpp LIBS ruva_util ZLIB::ZLIB)
ruva_fuzz_target(bridge_message SOURCES targets/bridge_message_fuzz.cpp LIBS ruva_fw_bridge)
ruva_fuzz_target(instance_message SOURCES targets/instance_message_fuzz.cpp LIBS ruva_fw_instance)
ruva_fuzz_target(http_response SOURCES targets/http_response_fuzz.cpp LIBS ruva_fw)
ruva_fuzz_target(links SOURCES targets/links_fuzz.cpp LIBS ruva_fw_headless)
ruva_fuzz_target(app_config SOURCES targets/app_config_fuzz.cpp LIBS ruva_fw)
ruva_fuzz_target(update_manifest SOURCES targets/update_manifest_fuzz.cpp LIBS ruva_fw)
ruva_fuzz_target(update_signature SOURCES targets/update_signature_fuzz.cpp LIBS ruva_fw OpenSSL::Crypto)
ruva_fuzz_target(accelerator SOURCES targets/accelerator_fuzz.cpp LIBS ruva_input)
ruva_fuzz_target(page_commands SOURCES targets/page_commands_fuzz.cpp LIBS ruva_fw_headless)
ruva_fuzz_target(store SOURCES targets/store_fuzz.cpp LIBS ruva_fw)
