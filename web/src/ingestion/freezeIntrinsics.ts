// Freezes the built-in prototypes, so a library that can be tricked into writing to one (the
// workbook reader has published prototype-pollution advisories) cannot change them.
const CONSTRUCTORS = [
  Object, Function, Array, String, Number, Boolean, Symbol, BigInt, Date, RegExp, Error, TypeError, RangeError,
  SyntaxError, ReferenceError, Map, Set, WeakMap, WeakSet, Promise, ArrayBuffer, DataView, Uint8Array,
  Uint8ClampedArray, Uint16Array, Uint32Array, Int8Array, Int16Array, Int32Array, Float32Array, Float64Array,
];

export function freezeIntrinsics(): void {
  for (const constructor of CONSTRUCTORS) {
    Object.freeze(constructor.prototype);
    Object.freeze(constructor);
  }
  // The shared prototype of the typed arrays.
  Object.freeze(Object.getPrototypeOf(Uint8Array.prototype));
  Object.freeze(Object.getPrototypeOf(Uint8Array));
}
