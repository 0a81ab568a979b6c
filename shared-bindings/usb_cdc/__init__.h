// The usb_cdc module's channel objects, stored by the USB set-up.
#pragma once

void usb_cdc_set_channels(bool console, bool data);
