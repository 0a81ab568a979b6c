/*
 * Connects shapes to what draws them, in two independent parts. A change event is a callback
 * stored with its receiver, filled at most once and skipped while empty. The protocol lookup turns
 * a layer into its native object, then into a protocol record and the drawable to pass to its
 * operations.
 */
#include "shared-module/vectorio/__init__.h"

#include "py/objlist.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"

void vectorio_event_fire(const vectorio_event_t *event) {
    if (event->event != nullptr) {
        event->event(event->obj);
    }
}

void vectorio_event_set_once(vectorio_event_t *slot, vectorio_event_t event) {
    // Tested before the store, so a refused second parent leaves the first event in place.
    if (slot->event != nullptr) {
        vr_raise_TypeError(VR_ERROR_TEXT("can only have one parent"));
    }
    *slot = event;
}

// Writes *drawable only on success, so callers must check the result for null before using it.
const vectorio_draw_protocol_t *vectorio_draw_protocol_of(vr_obj_t layer, vr_obj_t *drawable) {
    if (!VR_OBJ_IS_OBJ(layer) || layer == VR_OBJ_NULL) {
        return nullptr;
    }
    vr_obj_t native = layer;
    if (vr_obj_is_instance_type(vr_obj_get_type(layer))) {
        // A user subclass of a shape inherits the protocol slot, but the
        // drawable hangs off its native part: find that first.
        static const vr_obj_type_t *const shapes[] = {&vectorio_circle_type, &vectorio_rectangle_type,
                                                      &vectorio_polygon_type};
        // Cleared so that an instance with no shape base ends the loop as null instead of still
        // holding the layer.
        native = VR_OBJ_NULL;
        for (const vr_obj_type_t *type : shapes) {
            native = vr_containers_native_base(layer, type);
            if (native != VR_OBJ_NULL) {
                break;
            }
        }
        if (native == VR_OBJ_NULL) {
            return nullptr;
        }
    }
    auto proto = (const vectorio_draw_protocol_t *)vr_proto_get(VR_QSTR_protocol_draw, native);
    if (proto == nullptr) {
        return nullptr;
    }
    *drawable = proto->draw_get_protocol_self(native);
    return proto;
}
