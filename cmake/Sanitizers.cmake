# QEL_SANITIZE=address,undefined or QEL_SANITIZE=thread instruments every target.
set(QEL_SANITIZE "" CACHE STRING "Comma-separated sanitizers to build with (address,undefined / thread)")
if(QEL_SANITIZE)
  add_compile_options(-fsanitize=${QEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QEL_SANITIZE})
endif()
