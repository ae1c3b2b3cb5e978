# SPDX-License-Identifier: GPL-3.0-or-later
# The layers of the source, from the ground up: which folders the sources of
# each folder may include besides their own. A folder never includes one above
# it; cli and ui stand side by side and never include each other; inside ui,
# the dialogs never include the main window. The folders' libraries link in
# the same order (CMakeLists.txt); scripts/check-layers.cmake holds every
# source to this table.
set(ALDRABM_LAYERS base image port sim bios_id chip net jobs cli ui/dialogs ui/main app)
set(ALDRABM_LAYER_base "")
set(ALDRABM_LAYER_image base)
set(ALDRABM_LAYER_port base)
set(ALDRABM_LAYER_sim base port)
set(ALDRABM_LAYER_bios_id base image)
set(ALDRABM_LAYER_chip base image port sim bios_id)
set(ALDRABM_LAYER_net base image bios_id)
set(ALDRABM_LAYER_jobs base image port sim bios_id chip)
set(ALDRABM_LAYER_cli base image port sim bios_id chip net jobs)
set(ALDRABM_LAYER_ui/dialogs base image port sim bios_id chip net jobs)
set(ALDRABM_LAYER_ui/main base image port sim bios_id chip net jobs ui/dialogs)
set(ALDRABM_LAYER_app base image port sim bios_id chip net jobs ui/dialogs ui/main)
