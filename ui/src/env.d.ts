declare module '*.css';
declare const __QUILLMARK_PRODUCT_SITE__: string | undefined;
