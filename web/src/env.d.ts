declare const __SERVICE_API_BASE_URL__: string;
