// Where the managed service is. The build fixes the URL; a build made to allow it lets the
// settings' service address replace it, and this build does not.
import { trimBaseUrl } from './providers';

export const BUILD_SERVICE_BASE_URL = trimBaseUrl(__SERVICE_API_BASE_URL__);

/** Off in this build: the settings' service address is ignored. */
export const SERVICE_OVERRIDE_ALLOWED = false;

export function resolveServiceBaseUrl(setting: string | null | undefined, allowed: boolean, buildValue: string): string {
  const override = trimBaseUrl(setting);
  return allowed && override !== '' ? override : trimBaseUrl(buildValue);
}

/** The service base URL for the settings' `service.baseUrl`. */
export function serviceBaseUrl(setting: string | null | undefined): string {
  return resolveServiceBaseUrl(setting, SERVICE_OVERRIDE_ALLOWED, BUILD_SERVICE_BASE_URL);
}
