// A translated text with its values put in: the template is looked up, then "{0}".. are filled.
import { translateText } from "../i18n/translate";

export function format(template: string, ...values: (string | number)[]): string {
  return values.reduce<string>((text, value, i) => text.replace(`{${i}}`, String(value)), translateText(template));
}
