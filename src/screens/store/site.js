// The maker's web site origin. The host answers this module from its compiled-in
// configuration; this file holds the shipped value.
export const SITE_ORIGIN = 'https://korvanex.net';
