// Writing a style or an attribute marks the element for a new style pass
// and paint even when the value is the same; on the clip's clock most
// values stand still for long stretches, so only changes are written.
export function changeWriter() {
  const last = new Map();
  const own = (element) => {
    let values = last.get(element);
    if (!values) {
      values = new Map();
      last.set(element, values);
    }
    return values;
  };
  return {
    style(element, name, value) {
      const values = own(element);
      if (values.get(name) === value) return;
      values.set(name, value);
      element.style[name] = value;
    },
    attribute(element, name, value) {
      const values = own(element);
      const slot = `@${name}`;
      if (values.get(slot) === value) return;
      values.set(slot, value);
      element.setAttribute(name, value);
    },
  };
}
