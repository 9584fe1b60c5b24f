# The analyzer proper: the platform-free data, view and drawing, and its entry on the qlxp layer.
set(velkana_dir ${CMAKE_CURRENT_LIST_DIR})
velk_library(velk_analyzer_core SOURCES ${velkana_dir}/ana_data.cpp ${velkana_dir}/ana_view.cpp
             ${velkana_dir}/ana_draw.cpp LIBS velk_media)
if(TARGET velk_qlxp)
  velk_library(velk_analyzer SOURCES ${velkana_dir}/velkana_main.cpp
               LIBS velk_analyzer_core velk_qlxp velk_media velk_foundation)
endif()
