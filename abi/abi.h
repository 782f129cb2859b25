/* The plain C boundary between a Vexlow pack and the host that loads it.
 *
 * A pack exports exactly two functions, getModuleProperties and makeModule.
 * makeModule answers a handle: the address of a host-facing record that the
 * module's SDK base keeps inside the object. The record starts with a common
 * header (magic, ABI version, kind) and then holds one typed function pointer
 * per operation the host may call. Everything a module asks of its host goes
 * the other way, through the single host callback seaudioMaster.
 *
 * Rules of the boundary:
 *  - fixed-width integers, float, pointers and zero-terminated 8-bit texts
 *    only; no C++ types, no exceptions, no allocation owned across the line;
 *  - texts handed from pack to host (names, ids, pin names, defaults, choice
 *    lists) have static lifetime; texts handed from host to pack are copied
 *    by the pack before the call returns, and the other way round;
 *  - each object is called by one thread at a time; the tag beside each
 *    operation names the thread it is made on.
 */
#ifndef VEXLOW_ABI_H
#define VEXLOW_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define VX_CALL __cdecl
#else
#define VX_CALL
#endif

/* Checked by the host before it uses any handle. */
#define VX_ABI_MAGIC 0x32584C56u /* "VLX2" read as little-endian bytes */
#define VX_ABI_VERSION 1u

/* makeModule kinds */
#define VX_KIND_AUDIO 1
#define VX_KIND_GUI 2

/* Pin data types */
#define DT_ENUM 0
#define DT_TEXT 1
#define DT_BOOL 4
#define DT_FSAMPLE 5
#define DT_FLOAT 6
#define DT_INT 8

/* Pin directions */
#define DR_IN 0
#define DR_OUT 1

/* Pin flags */
#define IO_UI_COMMUNICATION 0x400 /* GUI-side pin: no audio-side pin object */
#define IO_HOST_FLAG_4 0x4        /* meaning belongs to the host */

/* Stream states */
#define ST_STOP 0
#define ST_ONE_OFF 1
#define ST_RUN 2

/* The record getModuleProperties fills. The host allocates it. */
typedef struct ModuleProperties {
    const char* name;
    const char* id;
    const char* about;
    int32_t flags;
    int32_t gui_flags;
    int32_t sdk_version;
} ModuleProperties;

/* The record get_pin_properties fills after the SDK has zeroed it. */
typedef struct SEPinProperties {
    void* variable_address; /* module member bound to the pin, or null */
    int32_t direction;      /* DR_* */
    int32_t datatype;       /* DT_* */
    const char* name;
    const char* default_value;  /* text or null */
    const char* datatype_extra; /* text or null; DT_ENUM: the choice list */
    int32_t flags;              /* IO_* */
    int32_t reserved;           /* left zero */
} SEPinProperties;

/* Common first member of every host-facing record. */
typedef struct VxHandle {
    uint32_t magic;       /* VX_ABI_MAGIC */
    uint32_t abi_version; /* VX_ABI_VERSION */
    int32_t kind;         /* VX_KIND_AUDIO or VX_KIND_GUI */
    int32_t host_value;   /* the host's opaque value, as given to makeModule */
} VxHandle;

/* The host callback. Every request of a module goes through it; the opcodes
 * below say what index, value, value2 and ptr carry and what it answers.
 * [the calling object's thread, no allocation on the audio side] */
typedef int32_t(VX_CALL* seaudioMaster)(VxHandle* handle, int32_t opcode, int32_t index,
                                        int32_t value, int32_t value2, void* ptr);

enum VxHostOpcode {
    /* Audio side: made from within an audio-half operation. */
    VX_AM_SAMPLE_CLOCK = 1,   /* answers the current sample position */
    VX_AM_GET_STATE = 2,      /* index: pin; answers its ST_* */
    VX_AM_TRANSMIT_STATE = 3, /* index: pin, value: clock, value2: ST_* */
    VX_AM_CURRENT_VALUE = 4, /* index: DT_FSAMPLE pin; ptr: float* out, the sample at SampleClock */
    VX_AM_REQUEST_SLEEP = 5, /* no further process calls until an input changes state */

    /* GUI side: made from within a GUI-half operation. */
    VX_GM_SET_IDLE = 20,  /* value: 1 on, 0 off */
    VX_GM_GET_INT = 21,   /* index: pin; answers its integer value */
    VX_GM_GET_FLOAT = 22, /* index: pin; ptr: float* out */
    VX_GM_GET_TEXT = 23,  /* index: pin; value: capacity of ptr in bytes (may be 0);
                             ptr: char* out, filled and zero-terminated within capacity;
                             answers the text's full length without the terminator */
    VX_GM_SET_INT = 24,   /* index: pin, value: the new value */
    VX_GM_SET_FLOAT = 25, /* index: pin; ptr: const float* */
    VX_GM_SET_TEXT = 26,  /* index: pin; ptr: const char*, copied before the call returns */

    /* Platform services a host may offer where the platform has none the
     * pack can ask itself. */
    VX_PM_CLOCK_MS = 40,   /* answers a millisecond clock, 32-bit wrap-around */
    VX_PM_CONTROL_KEY = 41 /* answers non-zero while the Control key is held */
};

/* Audio half. The host calls close once; the object is destroyed inside. */
typedef struct VxAudioPlug {
    VxHandle header;
    /* [audio thread] destroys the object; the handle is invalid afterwards */
    void(VX_CALL* close)(struct VxAudioPlug* self);
    /* [any, no allocation] describe pin index; answers 1, or 0 past the last */
    int32_t(VX_CALL* get_pin_properties)(struct VxAudioPlug* self, int32_t index,
                                         SEPinProperties* properties);
    /* [audio thread] before open */
    void(VX_CALL* set_sample_rate)(struct VxAudioPlug* self, float rate);
    /* [audio thread] before open */
    void(VX_CALL* set_block_size)(struct VxAudioPlug* self, int32_t size);
    /* [audio thread] build the pins, install the process function */
    void(VX_CALL* open)(struct VxAudioPlug* self);
    /* [audio thread, no allocation] point a DT_FSAMPLE pin at the current
     * block's buffer; the module reads or writes buffer[offset .. offset+count) */
    void(VX_CALL* set_pin_buffer)(struct VxAudioPlug* self, int32_t pin, float* buffer);
    /* [audio thread, no allocation] write a control-rate input's bound member;
     * value points at a float (DT_FLOAT) or an int32_t (DT_INT, DT_ENUM, DT_BOOL) */
    void(VX_CALL* set_pin_value)(struct VxAudioPlug* self, int32_t pin, const void* value);
    /* [audio thread, no allocation] read a control-rate pin's bound member
     * (the host takes an output up at its TransmitState) */
    void(VX_CALL* get_pin_value)(struct VxAudioPlug* self, int32_t pin, void* value);
    /* [audio thread, no allocation] an input changed stream state; SampleClock
     * is the time of the change */
    void(VX_CALL* input_state_changed)(struct VxAudioPlug* self, int32_t pin);
    /* [audio thread, no allocation] run the installed process function over
     * buffer positions offset .. offset+count-1 */
    void(VX_CALL* process)(struct VxAudioPlug* self, int32_t offset, int32_t count);
} VxAudioPlug;

/* GUI half. */
typedef struct VxGuiPlug {
    VxHandle header;
    /* [GUI thread] destroys the object; the handle is invalid afterwards */
    void(VX_CALL* close)(struct VxGuiPlug* self);
    /* [GUI thread] flag 1: loaded with saved values; 0: newly placed */
    void(VX_CALL* initialise)(struct VxGuiPlug* self, int32_t flag);
    /* [GUI thread] periodic call while idle calls are on; answers 1 or 0 */
    int32_t(VX_CALL* idle)(struct VxGuiPlug* self);
    /* [GUI thread] a message from the host; answers 0 when not handled */
    int32_t(VX_CALL* module_message)(struct VxGuiPlug* self, int32_t id, int32_t size,
                                     const void* data);
    /* [GUI thread] the value of pin changed (also the module's own writes,
     * which may come back while its Set call is still running) */
    void(VX_CALL* pin_value_changed)(struct VxGuiPlug* self, int32_t pin);
} VxGuiPlug;

/* The two exports. */
typedef int32_t(VX_CALL* VxGetModulePropertiesFn)(int32_t index, ModuleProperties* properties);
typedef VxHandle*(VX_CALL* VxMakeModuleFn)(int32_t index, int32_t kind, seaudioMaster host,
                                           int32_t host_value);

#ifdef __cplusplus
}
#endif

#endif /* VEXLOW_ABI_H */
