#include "tavix/virtual/dualsense_profile.h"

namespace tavix::virtual_devices {

// A four-interface composite: audio control, four-channel audio out (speaker pair and the two
// voice-coil haptic channels), two-channel audio in, and the HID pad with its 64-byte input
// report 0x01, 48-byte output report 0x02 and the feature reports games and drivers ask for.
std::string_view dualsense_composite_profile() {
  static constexpr std::string_view kText = R"json({
 "id": "dualsense-composite",
 "name": "DualSense (PS5): Full",
 "vid": "0x054C",
 "pid": "0x0CE6",
 "productString": "DualSense Wireless Controller",
 "manufacturerString": "Sony Interactive Entertainment",
 "versionNumber": 256,
 "descriptor": "05 01 09 05 A1 01 85 01 09 30 09 31 09 32 09 35 09 33 09 34 15 00 26 FF 00 75 08 95 06 81 02 06 00 FF 09 20 95 01 81 02 05 01 09 39 15 00 25 07 35 00 46 3B 01 65 14 75 04 95 01 81 42 65 00 05 09 19 01 29 0F 15 00 25 01 75 01 95 0F 81 02 06 00 FF 09 21 95 0D 81 02 06 00 FF 09 22 15 00 26 FF 00 75 08 95 34 81 02 85 02 09 23 95 2F 91 02 85 05 09 29 95 28 B1 02 85 09 09 2D 95 13 B1 02 85 20 09 24 95 3F B1 02 85 22 09 26 95 3F B1 02 85 80 09 30 95 3F B1 02 85 81 09 31 95 3F B1 02 C0",
 "axisMap": {
  "0x33": "leftTrigger",
  "0x34": "rightTrigger"
 },
 "buttonMap": [
  1,
  2,
  0,
  3,
  4,
  5,
  8,
  9,
  10,
  11,
  12,
  13,
  6,
  7
 ],
 "extendedReport": {
  "fields": [
   {
    "byte": 7,
    "semantic": "sequenceNum",
    "type": "uint8-rolling"
   },
   {
    "byte": 16,
    "semantic": "gyroPitch",
    "type": "int16-le"
   },
   {
    "byte": 18,
    "semantic": "gyroYaw",
    "type": "int16-le"
   },
   {
    "byte": 20,
    "semantic": "gyroRoll",
    "type": "int16-le"
   },
   {
    "byte": 22,
    "semantic": "accelX",
    "type": "int16-le"
   },
   {
    "byte": 24,
    "semantic": "accelY",
    "type": "int16-le"
   },
   {
    "byte": 26,
    "semantic": "accelZ",
    "type": "int16-le"
   },
   {
    "byte": 28,
    "semantic": "sensorTimestamp",
    "type": "uint32-le"
   },
   {
    "byte": 33,
    "semantic": "touch1",
    "type": "touchpad-finger"
   },
   {
    "byte": 37,
    "semantic": "touch2",
    "type": "touchpad-finger"
   },
   {
    "byte": 53,
    "semantic": "batteryLevel",
    "type": "uint8"
   }
  ]
 },
 "extendedOutputReport": {
  "fields": [
   {
    "byte": 1,
    "semantic": "validFlag0"
   },
   {
    "byte": 2,
    "semantic": "validFlag1"
   },
   {
    "byte": 3,
    "semantic": "rightMotor"
   },
   {
    "byte": 4,
    "semantic": "leftMotor"
   },
   {
    "byte": 9,
    "semantic": "muteLed"
   },
   {
    "bytes": "11-21",
    "semantic": "rightTriggerEffect"
   },
   {
    "bytes": "22-32",
    "semantic": "leftTriggerEffect"
   },
   {
    "byte": 39,
    "semantic": "validFlag2"
   },
   {
    "byte": 44,
    "semantic": "playerIndicator"
   },
   {
    "bytes": "45-47",
    "semantic": "lightbar"
   }
  ]
 },
 "usbConfiguration": {
  "deviceDescriptor": "12 01 00 02 00 00 00 40 4C 05 E6 0C 00 01 01 02 00 01",
  "configurationDescriptor": "09 02 DA 00 04 01 00 C0 FA 09 04 00 00 00 01 01 00 00 0A 24 01 00 01 40 00 02 01 02 0C 24 02 01 01 01 00 04 33 00 00 00 0C 24 06 02 01 01 03 00 00 00 00 00 09 24 03 03 01 03 00 02 00 0C 24 02 04 01 02 00 02 03 00 00 00 09 24 03 05 01 01 00 04 00 09 04 01 00 00 01 02 00 00 09 04 01 01 01 01 02 00 00 07 24 01 01 01 01 00 0B 24 02 01 04 02 10 01 80 BB 00 09 05 01 09 88 01 04 00 00 07 25 01 00 00 00 00 09 04 02 00 00 01 02 00 00 09 04 02 01 01 01 02 00 00 07 24 01 05 01 01 00 0B 24 02 01 02 02 10 01 80 BB 00 09 05 82 05 C4 00 04 00 00 07 25 01 00 00 00 00 09 04 03 00 02 03 00 00 00 09 21 11 01 00 01 22 A1 00 07 05 84 03 40 00 06 07 05 03 03 40 00 06",
  "busSpeed": "high",
  "configurationValue": 1,
  "interfaces": [
   {
    "interfaceNumber": 0,
    "function": "audioControl",
    "altSettings": [
     {
      "altSetting": 0
     }
    ]
   },
   {
    "interfaceNumber": 1,
    "function": "audioStreamingOut",
    "altSettings": [
     {
      "altSetting": 0
     },
     {
      "altSetting": 1,
      "interfaceClass": 1,
      "endpoints": [
       {
        "address": 1,
        "transferType": "isochronous",
        "maxPacketSize": 392,
        "interval": 4
       }
      ],
      "audioStream": {
       "channels": 4,
       "bitsPerSample": 16,
       "sampleRateHz": 48000,
       "channelConfig": 51
      }
     }
    ]
   },
   {
    "interfaceNumber": 2,
    "function": "audioStreamingIn",
    "altSettings": [
     {
      "altSetting": 0
     },
     {
      "altSetting": 1,
      "endpoints": [
       {
        "address": 130,
        "transferType": "isochronous",
        "maxPacketSize": 196,
        "interval": 4
       }
      ],
      "audioStream": {
       "channels": 2,
       "bitsPerSample": 16,
       "sampleRateHz": 48000
      }
     }
    ]
   },
   {
    "interfaceNumber": 3,
    "function": "hid",
    "altSettings": [
     {
      "altSetting": 0,
      "endpoints": [
       {
        "address": 132,
        "transferType": "interrupt",
        "maxPacketSize": 64,
        "interval": 6
       },
       {
        "address": 3,
        "transferType": "interrupt",
        "maxPacketSize": 64,
        "interval": 6
       }
      ]
     }
    ]
   }
  ],
  "audioControls": [
   {
    "unitId": 2,
    "muteCur": 0,
    "volumeMinRaw": -25600,
    "volumeMaxRaw": 0,
    "volumeResRaw": 256,
    "volumeCurRaw": -2560
   }
  ]
 }
})json";
  return kText;
}

}  // namespace tavix::virtual_devices
