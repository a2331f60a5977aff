declare const __SERVICE_API_BASE_URL__: string;
declare const __DISTRIBUTION_CHANNEL__: 'direct' | 'store';
