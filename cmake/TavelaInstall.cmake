# The install tree of the desktop program, as scripts/run builds it under the
# build folder (cmake --install <build> --prefix <build>/install):
#
#   product-info.mf     marks the install root and holds the release version
#   bin/TavelaDrive     the desktop program
#   bin/tvcp            the transfer program's stand-in, as this build's
#   bin/tvcp.scenario   transfer program: every server is the folder remote/
#   etc/tavela.conf     the transfer program's configuration (the stand-in's,
#                       with every option at its default), where the program
#                       and its sync engine look for it
#   bin/tavelacrypt     the decryption tool
#   bin/liblogonview.so the sign-on library, which the program loads from
#                       its own folder
#   bin/libtvwebengine.so
#                       the embedded browser on Qt WebEngine, which the
#                       sign-on library and the extension load from their
#                       own folder when they first show a page
#   bin/libtavela_loader64.so, bin/libtvdrive64.so
#                       the file-manager extension's loader and the extension
#                       it loads from its own folder
#   lib/                the project's shared libraries these need: the
#                       platform's stand-ins the extension links, and in a
#                       build with TV_SHARED_LIBS (the sanitizer tree) all
#                       the others they reach
#   locales/<l>/<l>.utf8  the strings of each locale shipped
#   remote/             the folder the stand-in transfers to and from
#
# The program finds each of these from its own folder, as it does in a
# product install.

set(TV_RELEASE_VERSION "3.1.5.163173" CACHE STRING "Release version written to product-info.mf")

# The programs the desktop program starts at run time, which scripts/run
# builds with it.
set(TV_RUN_TARGETS TavelaDrive tvcp tavelacrypt)
# The libraries shipped beside the programs: each is loaded by its absolute
# path in the folder of the program (or loader) that uses it.
set(TV_RUN_LIBRARIES sso tvwebengine tavela_loader64 tvdrive64)

set(_tv_install_src ${CMAKE_CURRENT_LIST_DIR}/install)
configure_file(${_tv_install_src}/product-info.mf.in ${CMAKE_BINARY_DIR}/product-info.mf @ONLY)

install(TARGETS ${TV_RUN_TARGETS} RUNTIME DESTINATION bin)
install(TARGETS ${TV_RUN_LIBRARIES} LIBRARY DESTINATION bin)
tv_install_shared_libs(${TV_RUN_TARGETS} ${TV_RUN_LIBRARIES})
install(FILES ${CMAKE_BINARY_DIR}/product-info.mf DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/testing/tvcp/tavela.conf DESTINATION etc)
install(DIRECTORY ${_tv_install_src}/locales DESTINATION .)
# The stand-in reads its scenario beside itself and takes a relative folder
# from there: the tree's remote/ is named relative to bin/, so a copied or
# moved tree sends into its own remote/.
install(FILES ${_tv_install_src}/tvcp.scenario DESTINATION bin)
install(DIRECTORY DESTINATION remote)

# One name for all of them: cmake --build <build> --target run_programs.
add_custom_target(run_programs)
add_dependencies(run_programs ${TV_RUN_TARGETS} ${TV_RUN_LIBRARIES})

# The install tree made and started once, as scripts/run does (label "install").
add_test(NAME install_tree
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install/check-install-tree ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-check)
set_tests_properties(install_tree PROPERTIES LABELS install TIMEOUT 120)
