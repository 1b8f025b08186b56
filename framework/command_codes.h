// Command codes of the dispatcher messages, by block.
//
// A code is a 30-bit number: its block (code AND 0x3FFFFF00) names the owning
// service, its low 8 bits the operation (never 0 in a sent message). Each
// owning service defines the payload of its codes.
#pragma once

#include <cstdint>

namespace cmd {

// Block 0x100
constexpr uint32_t RFERROR_STATE_01 = 0x101;
// Each code splits into block and operation: 0x102 AND 0x3FFFFF00 is block 0x100, and its low 8
// bits give operation 0x02.
constexpr uint32_t RFERROR_STATE_02 = 0x102;
constexpr uint32_t RFERROR_READING_CLEAR = 0x108;
// Codes within a block need not be contiguous: this block goes from 0x102 to 0x108 and then 0x10C.
constexpr uint32_t RFERROR_RELATIVE = 0x10C;
// Block 0x200
constexpr uint32_t RSSI_SET_STATE = 0x201;
constexpr uint32_t RSSI_READING = 0x202;
// 0x20C is operation 0x0C of block 0x200.
constexpr uint32_t RSSI_SET_UNITS = 0x20C;
// Block 0x400
constexpr uint32_t AUDIO_FGEN_ENABLE = 0x410;
constexpr uint32_t AUDIO_FGEN_STATE = 0x411;
constexpr uint32_t AUDIO_FGEN_FREQ = 0x417;
constexpr uint32_t AUDIO_FGEN_DEBUG_TEST = 0x418;
constexpr uint32_t AUDIO_SPEAKER_STATE = 0x420;
constexpr uint32_t AUDIO_EXTAUDIN_STATE = 0x435;
// 0x437 AND 0x3FFFFF00 is 0x400, so subscribers registered for block 0x400 receive it as well as
// any registered for 0x437 itself.
constexpr uint32_t AUDIO_DIGITIZER_SET_SOURCE = 0x437;
// Block 0x800
constexpr uint32_t DEVMOD_TYPE_01 = 0x801;
constexpr uint32_t DEVMOD_READING_CLEAR = 0x808;
// Block 0x1000
constexpr uint32_t REC_SET_FREQ = 0x1001;
// Callback::match delivers 0x1002 first to the chain keyed 0x1000, then to the chain keyed 0x1002,
// if either exists.
constexpr uint32_t REC_DCPWR = 0x1002;
constexpr uint32_t REC_PORTS_SET_REC_PORT = 0x1003;
constexpr uint32_t REC_DEBUG_IFBW = 0x1004;
constexpr uint32_t REC_AGC_SET_TOS = 0x1008;
constexpr uint32_t REC_DEBUG_STEPATTEN = 0x1009;
constexpr uint32_t REC_DEBUG_IFAMP = 0x100A;
constexpr uint32_t REC_SET_RF_AMP = 0x100F;
constexpr uint32_t REC_SET_EXT_PAD = 0x1010;
constexpr uint32_t REC_DEBUG_STATUSBAR_MESSAGE = 0x1013;
constexpr uint32_t REC_DEBUG_CAL_STATE = 0x1014;
constexpr uint32_t REC_LOAD_CALS = 0x1015;
constexpr uint32_t REC_DEBUG_CAL_SAVE = 0x1016;
constexpr uint32_t REC_GEN_DEBUG_WARNING_RECLOCK = 0x1018;
constexpr uint32_t REC_LOAD_NORMALIZE = 0x101B;
constexpr uint32_t REC_DEBUG_NORMALIZE_SAVE = 0x101C;
constexpr uint32_t REC_DEBUG_NORMALIZE_TR = 0x101D;
constexpr uint32_t REC_DEBUG_NORMALIZE_ANT = 0x101E;
constexpr uint32_t REC_NORMALIZE_TABLE = 0x101F;
constexpr uint32_t REC_NORMALIZE_PRE_STATE = 0x1020;
constexpr uint32_t REC_NORMALIZE_RUN_STATE = 0x1021;
constexpr uint32_t REC_DEBUG_RX_COMP = 0x1023;
constexpr uint32_t REC_AGC_SET_AMP_MODE = 0x1024;
constexpr uint32_t REC_SET_NORMALIZE_OFFSETS = 0x1025;
constexpr uint32_t REC_AGC_SET_MODE = 0x1027;
constexpr uint32_t REC_AGC_STATE = 0x1028;
constexpr uint32_t REC_AGC_SPEED = 0x1030;
constexpr uint32_t REC_AGC_ADJUST = 0x1032;
// 0x35 is the highest operation named in block 0x1000; an operation can go up to 0xFF before the
// next block begins.
constexpr uint32_t REC_NORMALIZE_REFERENCE = 0x1035;
// Block 0x2000
constexpr uint32_t GEN_SET_FREQ = 0x2001;
constexpr uint32_t GEN_PORTS_SET_GEN_PORT = 0x2002;
constexpr uint32_t GEN_SET_RF_LEVEL = 0x2003;
constexpr uint32_t GEN_DEBUG_SERVO_RATE = 0x2004;
constexpr uint32_t GEN_LVL_UNIT = 0x2005;
constexpr uint32_t GEN_SET_ATTEN = 0x2006;
constexpr uint32_t GEN_DCPWR = 0x2007;
constexpr uint32_t GEN_DEBUG_LVL_STATE = 0x2008;
constexpr uint32_t GEN_DEBUG_LVL_ALC = 0x2009;
constexpr uint32_t GEN_DEBUG_SERVO_TYPE = 0x200D;
constexpr uint32_t GEN_POST_LEVEL_DET = 0x200E;
constexpr uint32_t GEN_LOAD_CALS = 0x2016;
constexpr uint32_t GEN_DEBUG_STATUSBAR_MESSAGE = 0x201F;
constexpr uint32_t GEN_LOAD_TCXO_CALS = 0x2022;
constexpr uint32_t GEN_DEBUG_WARNING_GENLOCK = 0x2023;
// 0x202B is operation 0x2B of block 0x2000.
constexpr uint32_t GEN_IF_FREQ_OFFSET = 0x202B;
// Block 0x8000
constexpr uint32_t VSWR_STATE = 0x8004;
constexpr uint32_t SWR_LOAD_PD = 0x8015;
constexpr uint32_t VSWR_LOAD_CALS = 0x8020;
constexpr uint32_t VSWR_START = 0x8034;
constexpr uint32_t VSWR_STOP = 0x8035;
// 0x803B is operation 0x3B of block 0x8000.
constexpr uint32_t VSWR_MEAS_TYPE = 0x803B;
// Block 0x10000
constexpr uint32_t SETUP_SLEEP_TIME = 0x10001;
// 0x10002 is operation 0x02 of block 0x10000; the block bits start at bit 8, so 0x10000 is a block
// and not an operation.
constexpr uint32_t SETUP_POW_DWN = 0x10002;
constexpr uint32_t SETUP_KEY_CLICK = 0x10003;
constexpr uint32_t SETUP_KEY_DELAY = 0x10004;
constexpr uint32_t SETUP_KEY_REPEAT = 0x10005;
constexpr uint32_t SETUP_RELOAD_PORT = 0x10006;
constexpr uint32_t LUA_STRING_REPLY_B = 0x10008;
constexpr uint32_t LUA_CMD_COMPLETE = 0x10009;
constexpr uint32_t LUA_STRING_REPLY_A = 0x1000A;
constexpr uint32_t SETUP_SET_RF_VERSION = 0x10014;
constexpr uint32_t SETUP_DIGITAL_CPLD_VERSION = 0x10015;
constexpr uint32_t SETUP_START_VER = 0x10027;
constexpr uint32_t SETUP_TEMP_RTN = 0x10044;
constexpr uint32_t SETUP_TEMP_QRY = 0x10045;
constexpr uint32_t SETUP_BATTERY_TEMP_RTN = 0x10046;
constexpr uint32_t SETUP_BATTERY_TEMP_QRY = 0x10047;
constexpr uint32_t SETUP_CAL_LOAD_STATUS = 0x10050;
// 0x100E3 stays in block 0x10000: the block mask keeps bits 8 to 29, so 0xE3 is its operation.
constexpr uint32_t SETUP_START_DIAG = 0x100E3;
constexpr uint32_t SETUP_DB_CHUNK = 0x100EA;
constexpr uint32_t SETUP_DB_BEGIN = 0x100EB;
constexpr uint32_t SETUP_DB_END = 0x100EC;
constexpr uint32_t SETUP_DB_IMPORT_REQ = 0x100ED;
constexpr uint32_t SETUP_DB_UNPACK = 0x100EE;
constexpr uint32_t SETUP_LSENSOR_LUX_RTN = 0x100F0;
constexpr uint32_t SETUP_LSENSOR_MODE_RTN = 0x100F1;
constexpr uint32_t SETUP_LSENSOR_MAX_RTN = 0x100F2;
constexpr uint32_t SETUP_LSENSOR_MIN_RTN = 0x100F3;
constexpr uint32_t SETUP_LSENSOR_BKLT_RTN = 0x100F4;
constexpr uint32_t SETUP_LSENSOR_CTRS_RTN = 0x100F5;
// 0x100FB is operation 0xFB, the highest named in block 0x10000.
constexpr uint32_t SETUP_RST = 0x100FB;
// Block 0x12000
constexpr uint32_t SIGSTRENGTH_SET_SPOOL = 0x12001;
// Block 0x18400
constexpr uint32_t SNR_ENABLE = 0x18409;
// Block 0x20000
constexpr uint32_t AFCTR_STATE_01 = 0x20001;
// 0x20002 is operation 0x02 of block 0x20000.
constexpr uint32_t AFCTR_STATE_02 = 0x20002;
// Block 0x40000
constexpr uint32_t MOD_CARRIER_STATE = 0x40001;
constexpr uint32_t MOD_SET_TYPE = 0x40002;
constexpr uint32_t MOD_MOD_INHIBIT = 0x40006;
constexpr uint32_t MOD_SET_MIC_STATE = 0x40007;
constexpr uint32_t MOD_SET_FGEN_AM_MOD = 0x4000F;
constexpr uint32_t MOD_SET_FGEN_FM_MOD = 0x40010;
constexpr uint32_t MOD_SET_FGEN_STATE = 0x40011;
constexpr uint32_t MOD_SET_FGEN_FREQ = 0x40012;
constexpr uint32_t MOD_ROUTE_ENABLE = 0x40020;
// 0x40036 is operation 0x36 of block 0x40000.
constexpr uint32_t MOD_AFGENMOD_UNITS = 0x40036;
// Block 0x80000
constexpr uint32_t DEMOD_SET_DEMOD_STATE_04 = 0x80004;
constexpr uint32_t DEMOD_CONFIG216 = 0x80005;
constexpr uint32_t DEMOD_TYPE = 0x80006;
constexpr uint32_t DEMOD_DCPWR = 0x8000B;
// 0x8000F is operation 0x0F of block 0x80000.
constexpr uint32_t DEMOD_FPGA_REPLY = 0x8000F;
// Block 0x100000
constexpr uint32_t SPI_RAW = 0x100001;
constexpr uint32_t SPI_RESET_PORT_OVLD = 0x100004;
constexpr uint32_t SPI_DEBUG_RF_REC_ADF4153 = 0x100008;
constexpr uint32_t SPI_DEBUG_RF_REC_ADF4112 = 0x10000D;
constexpr uint32_t SPI_DEBUG_RF_GEN_ADF4153 = 0x100010;
constexpr uint32_t SPI_DEBUG_RF_GEN_ADF4112 = 0x100015;
constexpr uint32_t SPI_DEBUG_RF_GEN_DC = 0x100017;
constexpr uint32_t SPI_REC_STEP_ATTEN = 0x100026;
constexpr uint32_t SPI_REC_RF_AMP = 0x100028;
constexpr uint32_t SPI_DEBUG_RF_REC_DC = 0x10002B;
constexpr uint32_t SPI_DEBUG_A2D_ADD_3F = 0x10003F;
constexpr uint32_t SPI_DEBUG_A2D_ADD_42 = 0x100042;
constexpr uint32_t SPI_DEBUG_FCTN_REMOVE_43 = 0x100043;
constexpr uint32_t SPI_DEBUG_A2D_ADD_44 = 0x100044;
constexpr uint32_t SPI_DEBUG_FCTN_REMOVE_45 = 0x100045;
constexpr uint32_t SPI_DEBUG_A2D_ADD_46 = 0x100046;
constexpr uint32_t SPI_READ_CONT_GENLVL_ADD = 0x10004A;
constexpr uint32_t SPI_DEBUG_FCTN_REMOVE_4B = 0x10004B;
constexpr uint32_t SPI_DEBUG_A2D_ADD_4C = 0x10004C;
constexpr uint32_t SPI_DEBUG_FCTN_REMOVE_4D = 0x10004D;
constexpr uint32_t SPI_DEBUG_A2D_ADD_4E = 0x10004E;
constexpr uint32_t SPI_GEN_PORT_PROTECTION = 0x100052;
constexpr uint32_t SPI_REC_PORT_PROTECTION = 0x100054;
constexpr uint32_t SPI_DEBUG_A2D_ADD_56 = 0x100056;
constexpr uint32_t SPI_DEBUG_FCTN_REMOVE_57 = 0x100057;
constexpr uint32_t SPI_DEBUG_RF_STAT = 0x100060;
constexpr uint32_t SPI_READ_BRST_GENLVL_ADD = 0x100063;
// 0x100064 AND 0x3FFFFF00 is 0x100000, with operation 0x64.
constexpr uint32_t SPI_DEBUG_FCTN_REMOVE_64 = 0x100064;
// Block 0x400000
constexpr uint32_t RFPOWER_FILL_QUEUE = 0x400009;
constexpr uint32_t RFPOWER_STATE = 0x40000A;
constexpr uint32_t RFPOWER_LOAD_CALS = 0x400020;
// 0x400030 is operation 0x30 of block 0x400000.
constexpr uint32_t RFPOWER_DEBUG_STATUSBAR_MESSAGE = 0x400030;
// Block 0x800000
constexpr uint32_t GENERAL_FILL_IN_RF_VERSION = 0x80000F;
// 0x800012 is operation 0x12 of block 0x800000.
constexpr uint32_t GENERAL_PING = 0x800012;
constexpr uint32_t GENERAL_SHOW_SCREEN = 0x800014;
constexpr uint32_t GENERAL_PRINT = 0x800015;
constexpr uint32_t GENERAL_RCI_LINE = 0x800016;
constexpr uint32_t GENERAL_RCI_LINE_DEV = 0x800017;
constexpr uint32_t GENERAL_RCI_LINE_DEV_EXIT = 0x800018;
constexpr uint32_t GENERAL_FIND_SCREEN_PATH = 0x80001A;
constexpr uint32_t GENERAL_LUA_RESET = 0x80001C;
constexpr uint32_t GENERAL_TRIG_RESPONSE_2F = 0x80002F;
constexpr uint32_t GENERAL_TRIG_RESPONSE_30 = 0x800030;
constexpr uint32_t GENERAL_TRIG_RESPONSE_31 = 0x800031;
constexpr uint32_t GENERAL_TRIG_RESPONSE_32 = 0x800032;
constexpr uint32_t GENERAL_TRIG_RESPONSE_33 = 0x800033;
constexpr uint32_t GENERAL_TRIG_RESPONSE_34 = 0x800034;
constexpr uint32_t GENERAL_TRIG_RESPONSE_35 = 0x800035;
constexpr uint32_t GENERAL_TRIG_RESPONSE_36 = 0x800036;
constexpr uint32_t GENERAL_TRIG_CALS_STATE = 0x800037;
constexpr uint32_t GENERAL_EXT_METER_SCPI = 0x800042;
constexpr uint32_t GENERAL_EXT_METER_REPLY = 0x800043;
constexpr uint32_t GENERAL_TRIG_RESPONSE_4B = 0x80004B;
constexpr uint32_t GENERAL_NORMALIZE_RESULT = 0x80004C;
constexpr uint32_t GENERAL_CAL_LOAD_DONE = 0x800054;
constexpr uint32_t GENERAL_DEBUG_DUMP = 0x800064;
constexpr uint32_t GENERAL_STRRCL_LIST_RESP = 0x800070;
constexpr uint32_t GENERAL_SCRIPT_DIALOG_CREATE = 0x800080;
constexpr uint32_t GENERAL_SCRIPT_DIALOG_CLOSE = 0x800081;
constexpr uint32_t GENERAL_SCRIPT_SOFTKEY_LABEL = 0x800082;
constexpr uint32_t GENERAL_SCRIPT_SOFTKEY_CLEAR = 0x800083;
constexpr uint32_t GENERAL_SCRIPT_EVENT_ENABLE = 0x800084;
constexpr uint32_t GENERAL_SCRIPT_EVENT_IDLE = 0x800085;
constexpr uint32_t GENERAL_SCRIPT_ALARM = 0x800086;
constexpr uint32_t GENERAL_SCRIPT_METER_CLEAR = 0x800087;
constexpr uint32_t GENERAL_SCRIPT_METER_PLACE = 0x800088;
constexpr uint32_t GENERAL_SCRIPT_METER_ENABLE = 0x800089;
constexpr uint32_t GENERAL_SCRIPT_EXIT = 0x80008A;
constexpr uint32_t GENERAL_SCRIPT_SCREEN = 0x80008B;
constexpr uint32_t GENERAL_SCRIPT_PRINT = 0x80008C;
constexpr uint32_t GENERAL_SCRIPT_RS232_CONFIG = 0x80008D;
constexpr uint32_t GENERAL_SCRIPT_RS232_WRITE = 0x80008E;
constexpr uint32_t GENERAL_SCRIPT_RS232_PACEWRITE = 0x80008F;
constexpr uint32_t GENERAL_SCRIPT_RS232_READSIZE = 0x800090;
constexpr uint32_t GENERAL_SCRIPT_RS232_READ = 0x800091;
constexpr uint32_t GENERAL_SCRIPT_RS232_WAIT = 0x800092;
constexpr uint32_t GENERAL_SCRIPT_RS232_OPEN = 0x800093;
constexpr uint32_t GENERAL_SCRIPT_RS232_CLOSE = 0x800094;
constexpr uint32_t GENERAL_SCRIPT_ENTRY_IDLE = 0x800095;
constexpr uint32_t GENERAL_SCRIPT_RECTANGLE = 0x800096;
constexpr uint32_t GENERAL_SCRIPT_IMAGE = 0x800097;
constexpr uint32_t GENERAL_SCRIPT_BOX = 0x800098;
constexpr uint32_t GENERAL_SCRIPT_GETKEY = 0x800099;
constexpr uint32_t GENERAL_SCRIPT_CHECKKEY = 0x80009A;
constexpr uint32_t GENERAL_SCRIPT_IMAGE_NOINVERT = 0x80009B;
constexpr uint32_t GENERAL_SCRIPT_PRINT_INVERT = 0x80009E;
constexpr uint32_t GENERAL_SCRIPT_RS232_STRINGWRITE = 0x80009F;
constexpr uint32_t GENERAL_SCRIPT_IMAGE_FAST = 0x8000A2;
constexpr uint32_t GENERAL_SCRIPT_IMAGE_FAST_NOINVERT = 0x8000A3;
constexpr uint32_t GENERAL_SCRIPT_IMAGE_BUFFER = 0x8000A4;
constexpr uint32_t GENERAL_SCRIPT_IMAGE_PRERENDER = 0x8000A5;
constexpr uint32_t GENERAL_SCRIPT_IMAGE_RENDER = 0x8000A6;
// 0x8000A7 is operation 0xA7, the highest named in block 0x800000.
constexpr uint32_t GENERAL_SCRIPT_SCREEN_SAVE = 0x8000A7;
// Block 0x1000000
constexpr uint32_t SIGNALING_DTMF_ENCODE_IDLE = 0x1000028;
constexpr uint32_t SIGNALING_TWOTONESEQ_DECODE_STATE_34 = 0x1000034;
constexpr uint32_t SIGNALING_DTMF_DECODE_IDLE = 0x1000038;
constexpr uint32_t SIGNALING_DTMF_DECODE_STATE_3A = 0x100003A;
constexpr uint32_t SIGNALING_TWOTONESEQ_DECODE_SOURCE_52 = 0x1000052;
constexpr uint32_t SIGNALING_TWOTONESEQ_DECODE_SOURCE_56 = 0x1000056;
constexpr uint32_t SIGNALING_TONEREMOTE_DECODE_SOURCE_58 = 0x1000058;
// 0x100005D is operation 0x5D of block 0x1000000.
constexpr uint32_t SIGNALING_TONEREMOTE_DECODE_SOURCE_5D = 0x100005D;
// Block 0x2000000
constexpr uint32_t SINAD_GET_PARAMS = 0x200000A;
constexpr uint32_t DIST_SINAD_SOURCE_0B = 0x200000B;
constexpr uint32_t DIST_SINAD_ROUTE_INPUT_0D = 0x200000D;
constexpr uint32_t DIST_GET_PARAMS = 0x200001A;
constexpr uint32_t DIST_SINAD_SOURCE_1B = 0x200001B;
// 0x200001D is operation 0x1D of block 0x2000000.
constexpr uint32_t DIST_SINAD_ROUTE_INPUT_1D = 0x200001D;
// Block 0x8000000
constexpr uint32_t DIGITIZER_SCOPE_STATE = 0x8000008;
constexpr uint32_t DIGITIZER_ALM_UNITS = 0x800001C;
constexpr uint32_t DIGITIZER_ALM_STATE = 0x800001F;
constexpr uint32_t DIGITIZER_SET_DVM_SOURCE = 0x8000028;
// 0x8000047 is operation 0x47 of block 0x8000000.
constexpr uint32_t DIGITIZER_LOAD_CALS = 0x8000047;
// Block 0x10000000
constexpr uint32_t ANALYZER_STATE = 0x10000001;
constexpr uint32_t ANALYZER_SET_SPAN = 0x10000009;
constexpr uint32_t ANALYZER_FREQ = 0x1000000A;
constexpr uint32_t ANALYZER_WINDOW = 0x1000000B;
constexpr uint32_t ANALYZER_TRACE_LENGTH = 0x1000000C;
// 0x1000001C is operation 0x1C of block 0x10000000.
constexpr uint32_t ANALYZER_SLEEP = 0x1000001C;
// Block 0x20000000
constexpr uint32_t DATABASE_SAVE = 0x20000001;
constexpr uint32_t DATABASE_RECALL = 0x20000002;
constexpr uint32_t DATABASE_BATCH_BEGIN = 0x20000003;
constexpr uint32_t DATABASE_BATCH_END = 0x20000004;
constexpr uint32_t DATABASE_FTP_SAVE_DONE = 0x2000000B;
constexpr uint32_t DATABASE_FTP_RECALL = 0x2000000C;
constexpr uint32_t DATABASE_USB_SAVE = 0x2000000F;
constexpr uint32_t DATABASE_USB_RECALL = 0x20000010;
constexpr uint32_t DATABASE_TRANSFER_STATUS = 0x20000011;
// 0x20000015 sets bit 29, the top bit of a 30-bit code; its block is 0x20000000 and its operation
// 0x15.
constexpr uint32_t DATABASE_EXPORT_BEGIN = 0x20000015;

}  // namespace cmd

// block is the value code AND 0x3FFFFF00 gives for every code in it; it need only be a multiple of
// 0x100, as block 0x18400 shows.
struct CommandBlockInfo {
  uint32_t block;
  const char* prefix;   // prefix of the code names
  // Text for logs and tools, not what the registry uses to deliver.
  const char* owners;   // services registered for the whole block
};

// Pairs one code with its name.
struct CommandNameInfo {
  uint32_t code;
  const char* name;
};

// The blocks in use and the named codes, for logs and tools.
extern const CommandBlockInfo kCommandBlocks[];
// The arrays are declared here without a size, so loops over them need these counts.
extern const unsigned kCommandBlockCount;
extern const CommandNameInfo kCommandNames[];
// Entries in kCommandNames.
extern const unsigned kCommandNameCount;

// Name of a code, or null when it has none.
const char* CommandName(uint32_t code);
// The block entry of a code, or null when its block is not in use.
const CommandBlockInfo* CommandBlock(uint32_t code);
