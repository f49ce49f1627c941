// The plug-in's version, shared by the information line and the version resource. Plain
// macros only: the resource compiler reads this file too.
#pragma once

#define TAV_VERSION_TEXT "0.5.5"
#define TAV_FILE_VERSION 0, 5, 5, 15
#define TAV_FILE_VERSION_TEXT "0.5.5.15"
#define TAV_PRODUCT_VERSION 0, 5, 5, 0
#define TAV_COMPANY "Ostrevan"
#define TAV_MODULE_NAME "brenthal.auf"
